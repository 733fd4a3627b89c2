#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/names.h"

namespace {

bool Unsafe(const std::string& name) {
    return IsUnsafeEntryName(name.data(), static_cast<uint32_t>(name.size()));
}

TEST(EngineNames, RefusesNamesLeavingTheDestinationOrOpeningDevices) {
    const char* const unsafe[] = {
        "..", "../x", "a/../b", "a\\..\\b", "a/..", "..\\x", "a/.. /b", "a/. ./b", "...", "a/.../b",
        "c:x", "C:\\x", "a/b:stream", "file.txt:ads", ":",
        "CON", "con", "a/Con/b", "PRN.txt", "aux.tar.gz", "NUL ", "nul. .", "CON .txt",
        "COM1", "com9.log", "LPT1", "lpt5.x", "CONIN$", "conout$.txt", "a\\LPT3",
        // The superscript digits one, two and three of the ANSI code page.
        "COM\xB9", "com\xB2.txt", "a/LPT\xB3", "lpt\xB9 .log",
        // Components of only dots and blanks, whatever their mix.
        " . ", " ", ". ", " .", "a/ /b", "a/. /b", "a/ ", "..  ",
        // Two leading separators: joined to the folder "\" of the current
        // drive they would make a network path.
        "//a.txt", "\\\\server\\share\\x", "/\\x", "\\/x", "//", "\\\\?\\C:\\x", "\\\\?\\UNC\\srv\\s\\x",
    };
    for (const char* name : unsafe) EXPECT_TRUE(Unsafe(name)) << name;
}

TEST(EngineNames, AcceptsOrdinaryNames) {
    const char* const safe[] = {
        "", "a.txt", "a/b/c.txt", "dir/", "a//b", ".", "./a", "a/./b", ".hidden",
        "..a", "a..", "a..b/c", ". a", "CONSOLE", "COM", "COM0", "COM10", "LPT", "xcon", "con1",
        "AUXILIARY.txt", "my con.txt", "CONIN", "a b/c d.txt", "COM\xB4", "LPT\xBC", "COM\xB9\xB9",
        // One leading separator is dropped where the name joins the folder.
        "/a.txt", "\\a.txt", "/a/b/", "\\a\\b.txt", "/", "\\",
    };
    for (const char* name : safe) EXPECT_FALSE(Unsafe(name)) << name;
}

TEST(EngineNames, OnlyThePartBeforeANulCounts) {
    const char with_nul[] = {'C', 'O', 'N', '\0', 'x'};
    EXPECT_TRUE(IsUnsafeEntryName(with_nul, sizeof with_nul));
    const char hidden_dots[] = {'a', '\0', '.', '.', '/', 'x'};
    EXPECT_FALSE(IsUnsafeEntryName(hidden_dots, sizeof hidden_dots));
    // The length bounds the scan: "../x" cut after "a" is just "a".
    EXPECT_FALSE(IsUnsafeEntryName("a../x", 1));
    EXPECT_TRUE(IsUnsafeEntryName("../x", 2));
}

}  // namespace
