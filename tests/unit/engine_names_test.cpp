#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/names.h"
#include "tests/unit/unsafe_names.h"

namespace {

bool Unsafe(const std::string& name) { return IsUnsafeEntryName(name.data(), static_cast<uint32_t>(name.size())); }

TEST(EngineNames, RefusesNamesLeavingTheDestinationOrOpeningDevices) {
    for (const char* name : unsafe_names::kRefusedEverywhere) EXPECT_TRUE(Unsafe(name)) << name;
}

TEST(EngineNames, AcceptsOrdinaryNames) {
    const char* const safe[] = {
        "",
        "a.txt",
        "a/b/c.txt",
        "dir/",
        "a//b",
        ".",
        "./a",
        "a/./b",
        ".hidden",
        "..a",
        "a..",
        "a..b/c",
        ". a",
        "CONSOLE",
        "COM",
        "COM0",
        "COM10",
        "LPT",
        "xcon",
        "con1",
        "AUXILIARY.txt",
        "my con.txt",
        "CONIN",
        "a b/c d.txt",
        "COM\xB4",
        "LPT\xBC",
        "COM\xB9\xB9",
        "COM\xC2\xB4",          // an acute accent, no digit
        "COM\xC2\xB9\xC2\xB9",  // two superscript digits
        // One leading separator is dropped where the name joins the folder.
        "/",
        "\\",
    };
    for (const char* name : safe) EXPECT_FALSE(Unsafe(name)) << name;
    for (const char* name : unsafe_names::kOneLeadingSeparator) EXPECT_FALSE(Unsafe(name)) << name;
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
