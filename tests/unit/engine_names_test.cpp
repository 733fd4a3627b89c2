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

uint32_t Faults(const std::string& name, uint32_t* longest_units = nullptr) {
    return FindNameFaults(name.data(), static_cast<uint32_t>(name.size()), longest_units);
}

TEST(EngineNames, NamesWindowsCannotMakeAsGivenAreFound) {
    const std::string a255(255, 'a');
    std::string emoji128;  // 256 UTF-16 units in 512 bytes
    for (int i = 0; i < 128; ++i) emoji128 += "\xF0\x9F\x98\x80";
    struct Case {
        std::string name;
        uint32_t faults;
    } const cases[] = {
        // Characters Windows does not allow, in any component.
        {"what?.txt", NAME_FORBIDDEN_CHARACTER},
        {"a<b", NAME_FORBIDDEN_CHARACTER},
        {"a>b", NAME_FORBIDDEN_CHARACTER},
        {"say \"hi\"", NAME_FORBIDDEN_CHARACTER},
        {"a|b", NAME_FORBIDDEN_CHARACTER},
        {"star*", NAME_FORBIDDEN_CHARACTER},
        {"dir?/x.txt", NAME_FORBIDDEN_CHARACTER},
        {"x\\a*\\y", NAME_FORBIDDEN_CHARACTER},
        {"tab\there", NAME_FORBIDDEN_CHARACTER},
        {"line\nbreak", NAME_FORBIDDEN_CHARACTER},
        {"\x01", NAME_FORBIDDEN_CHARACTER},
        {"x/\x1F.txt", NAME_FORBIDDEN_CHARACTER},
        // A dot or a blank at the end of a component, whichever.
        {"a.txt.", NAME_DROPPED_END},
        {"a.txt ", NAME_DROPPED_END},
        {"a..", NAME_DROPPED_END},
        {"a. .", NAME_DROPPED_END},
        {".hidden.", NAME_DROPPED_END},
        {"dir./x", NAME_DROPPED_END},
        {"dir /x", NAME_DROPPED_END},
        {"x/y./z", NAME_DROPPED_END},
        {"a\\b.\\c", NAME_DROPPED_END},
        {"f./", NAME_DROPPED_END},
        {"f .\\", NAME_DROPPED_END},
        {"\xC3\xA9t\xC3\xA9 /x", NAME_DROPPED_END},
        // Components over 255 UTF-16 units: a four-byte character is two.
        {a255 + "a", NAME_LONG_COMPONENT},
        {"x/" + a255 + "\xC3\xA9/y", NAME_LONG_COMPONENT},
        {emoji128, NAME_LONG_COMPONENT},
        {"x\\" + emoji128 + "\\", NAME_LONG_COMPONENT},
        // Several at once, and with an unsafe name.
        {"a?.", NAME_FORBIDDEN_CHARACTER | NAME_DROPPED_END},
        {"../a?", NAME_UNSAFE | NAME_FORBIDDEN_CHARACTER | NAME_DROPPED_END},
        {"..", NAME_UNSAFE | NAME_DROPPED_END},
        {"x/. ./y", NAME_UNSAFE | NAME_DROPPED_END},
        {"CON.", NAME_UNSAFE | NAME_DROPPED_END},
        {"a:b", NAME_UNSAFE},
        {"//x", NAME_UNSAFE},
    };
    for (const Case& c : cases) EXPECT_EQ(Faults(c.name), c.faults) << c.name;
    for (const char* name : unsafe_names::kNotMadeAsGiven) {
        EXPECT_NE(Faults(name), 0u) << name;
        EXPECT_FALSE(Unsafe(name)) << name;
    }
    for (const char* name : unsafe_names::kRefusedEverywhere) EXPECT_NE(Faults(name) & NAME_UNSAFE, 0u) << name;
}

TEST(EngineNames, NamesWindowsMakesAsGivenPass) {
    std::string emoji127;
    for (int i = 0; i < 127; ++i) emoji127 += "\xF0\x9F\x98\x80";
    const std::string names[] = {
        "a.b",
        ".hidden",
        "..a",
        "a..b/c",
        ". a",
        ".",
        "./a",
        "x/./y",
        "x\\.\\y",
        "dir/",
        "dir\\sub\\",
        "a//b",
        "a b/c d.txt",
        "a\x7F",  // DEL is allowed
        "[x]{y}#&;=,+%'!@$^~`",
        "caf\xC3\xA9.txt",
        "\xE8\xA1\xA8\xE3\x82\xBD/\xD0\x9F\xD1\x80\xD0\xB8.txt",
        "\xF0\x9F\x98\x80.txt",
        std::string(255, 'a'),
        "x/" + std::string(255, 'b') + "/y",
        emoji127 + "a",  // 255 UTF-16 units in 509 bytes
    };
    for (const std::string& name : names) EXPECT_EQ(Faults(name), 0u) << name;
    for (const char* name : unsafe_names::kOneLeadingSeparator) EXPECT_EQ(Faults(name), 0u) << name;
}

TEST(EngineNames, LongestComponentIsCountedInUtf16Units) {
    struct Case {
        std::string name;
        uint32_t units;
    } const cases[] = {
        {"", 0},
        {"/", 0},
        {"ab/c", 2},
        {"ab/\xF0\x9F\x98\x80"
         "cd\\e",
         4},
        {"\xC3\xA9\xE8\xA1\xA8", 2},
        {std::string(300, 'x') + "/y", 300},
    };
    for (const Case& c : cases) {
        uint32_t units = 99;
        Faults(c.name, &units);
        EXPECT_EQ(units, c.units) << c.name;
    }
}

TEST(EngineNames, OnlyThePartBeforeANulCounts) {
    const char with_nul[] = {'C', 'O', 'N', '\0', 'x'};
    EXPECT_TRUE(IsUnsafeEntryName(with_nul, sizeof with_nul));
    const char hidden_dots[] = {'a', '\0', '.', '.', '/', 'x'};
    EXPECT_FALSE(IsUnsafeEntryName(hidden_dots, sizeof hidden_dots));
    // The length bounds the scan: "../x" cut after "a" is just "a".
    EXPECT_FALSE(IsUnsafeEntryName("a../x", 1));
    EXPECT_TRUE(IsUnsafeEntryName("../x", 2));
    // The other faults likewise.
    const char forbidden_after[] = {'a', '\0', '?', '.'};
    EXPECT_EQ(FindNameFaults(forbidden_after, sizeof forbidden_after), 0u);
    const char dot_before[] = {'a', '.', '\0', 'b'};
    EXPECT_EQ(FindNameFaults(dot_before, sizeof dot_before), uint32_t{NAME_DROPPED_END});
    EXPECT_EQ(FindNameFaults("a.b", 2), uint32_t{NAME_DROPPED_END});
    EXPECT_EQ(FindNameFaults("a?", 1), 0u);
}

}  // namespace
