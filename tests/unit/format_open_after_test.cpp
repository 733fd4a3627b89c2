// The file to open after a run and the default folder's variables: the
// Preamble's second string split into NAME and ARGS, the names that may be
// opened, and %NAME% expanded from a scripted environment.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "format/folder_variables.h"
#include "format/open_after.h"
#include "tests/unit/unsafe_names.h"

namespace {

TEST(OpenCommand, SplitsAtTheFirstTab) {
    struct Case {
        const char* command;
        const char* name;
        const char* args;
    } const cases[] = {
        {"setup.exe", "setup.exe", ""},   {"setup.exe\t/quiet", "setup.exe", "/quiet"},
        {"setup.exe\t", "setup.exe", ""}, {"bin/setup.exe\t/a \"b c\"\td", "bin/setup.exe", "/a \"b c\"\td"},
        {"\t/quiet", "", "/quiet"},       {"", "", ""},
    };
    for (const Case& c : cases) {
        std::vector<char> command(c.command, c.command + std::strlen(c.command) + 1);
        const char* args = nullptr;
        SplitOpenCommand(command.data(), &args);
        EXPECT_STREQ(command.data(), c.name) << c.command;
        EXPECT_STREQ(args, c.args) << c.command;
        // ARGS lies inside the command (no TAB: at its NUL).
        EXPECT_GE(args, command.data()) << c.command;
        EXPECT_LT(args, command.data() + command.size()) << c.command;
    }
}

TEST(OpenCommand, OpenableNamesAreSafeRelativeFileNames) {
    struct Case {
        const char* name;
        bool openable;
    } const cases[] = {
        {"setup.exe", true},
        {"bin/setup.exe", true},
        {"bin\\tools\\setup.exe", true},
        {"read me.txt", true},
        {"a.b/setup.exe", true},
        {"lnk", true},
        {"setup.lnkx", true},
        {"x.lnk/readme.txt", true},
        {"setup.exe.manifest", true},
        {"\xE8\xA1\xA8\xE3\x82\xBD.exe", true},  // UTF-8
        {"", false},
        {"/setup.exe", false},
        {"\\setup.exe", false},
        {"bin/", false},
        {"bin\\", false},
        {"setup\t.exe", false},
        {"setup.exe\n", false},
        {"a\x01.exe", false},
        {"a\x1F.exe", false},
        {"C:setup.exe", false},
        {"C:\\setup.exe", false},
        {"setup.exe:stream", false},
        {"../setup.exe", false},
        {"bin/../../setup.exe", false},
        {"CON", false},
        {"bin/nul.txt", false},
        {"\\\\server\\share\\setup.exe", false},
        // Windows drops a dot or blank at the end of a part: the name the
        // file is judged by is not the one that would be started.
        {"setup.exe.", false},
        {"setup.exe ", false},
        {"setup.exe. .", false},
        {"bin./setup.exe", false},
        {"bin /setup.exe", false},
        {"./setup.exe", false},
        {"bin//setup.exe", false},
        // Shortcuts: the shell follows them to wherever they point.
        {"setup.lnk", false},
        {"bin/Setup.LNK", false},
        {"site.url", false},
        {"dos.pif", false},
        {"x.scf", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOpenableName(c.name), c.openable) << c.name;
    // Every name the extractor refuses as an entry (unsafe, or one Windows
    // cannot make as given), and every name with a leading separator, is
    // refused here too.
    for (const char* name : unsafe_names::kRefusedEverywhere) EXPECT_FALSE(IsOpenableName(name)) << name;
    for (const char* name : unsafe_names::kNotMadeAsGiven) EXPECT_FALSE(IsOpenableName(name)) << name;
    for (const char* name : unsafe_names::kOneLeadingSeparator) EXPECT_FALSE(IsOpenableName(name)) << name;
}

// The scripted environment the lookup reads, with PlatformGetEnvironment's
// contract: the length, 0 when not set or not fitting `capacity`.
std::map<std::string, std::string> environment;

uint32_t ScriptedLookup(const char* name, char* buffer, uint32_t capacity) {
    const auto it = environment.find(name);
    if (it == environment.end() || it->second.size() + 1 > capacity) return 0;
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return static_cast<uint32_t>(it->second.size());
}

TEST(FolderVariables, SetVariablesAreExpandedAndTheRestKeptAsWritten) {
    environment = {{"ProgramFiles", "C:\\Program Files"}, {"A", "1"}, {"B", "22"}, {"EMPTY", ""}, {"x y", "spaced"},
                   {"\xC3\xA9t\xC3\xA9", "summer"}};
    struct Case {
        const char* folder;
        const char* expanded;
    } const cases[] = {
        {"C:\\Acme", "C:\\Acme"},
        {"%ProgramFiles%\\Acme", "C:\\Program Files\\Acme"},
        {"%A%%B%", "122"},
        {"x%A%y%B%z", "x1y22z"},
        {"%UNSET%\\Acme", "%UNSET%\\Acme"},
        {"%UNSET%%A%", "%UNSET%1"},
        {"100%", "100%"},
        {"%A", "%A"},
        {"a%b\\%A", "a%b\\%A"},
        {"%%", "%%"},
        {"%%A%%", "%%A%%"},
        {"50%%A%", "50%%A%"},
        {"%EMPTY%\\x", "%EMPTY%\\x"},  // a variable set empty reads as not set
        {"%x y%", "spaced"},
        {"%\xC3\xA9t\xC3\xA9%\\\xC3\xA9", "summer\\\xC3\xA9"},
        {"%programfiles%", "%programfiles%"},  // the script's names are exact
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[300];
        const uint32_t length = ExpandFolderVariables(c.folder, out, sizeof out, ScriptedLookup);
        EXPECT_STREQ(out, c.expanded) << c.folder;
        EXPECT_EQ(length, std::strlen(c.expanded)) << c.folder;
    }
}

TEST(FolderVariables, AResultThatDoesNotFitIsRefusedWithoutWritingPastTheRoom) {
    environment = {{"V", "0123456789"}};
    struct Case {
        const char* what;
        const char* folder;
        uint32_t room;
        const char* expanded;  // nullptr: does not fit
    } const cases[] = {
        {"plain text filling the room", "abcd", 5, "abcd"},
        {"plain text one byte over", "abcde", 5, nullptr},
        {"a value filling the room", "x%V%", 12, "x0123456789"},
        {"a value and text filling the room", "%V%\\y", 13, "0123456789\\y"},
        {"text after a value one byte over", "%V%\\yz", 13, nullptr},
        {"a room of one byte", "a", 1, nullptr},
        {"an empty folder in one byte", "", 1, ""},
        // A value that does not fit what is left is kept as written, as
        // one not set; here the name fits.
        {"a value one byte over, the name fits", "x%V%", 11, "x%V%"},
        {"a value one byte over, the name too", "xxxxxxx%V%", 10, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.room + 16, '#');
        const uint32_t length = ExpandFolderVariables(c.folder, out.data(), c.room, ScriptedLookup);
        if (c.expanded) {
            EXPECT_STREQ(out.data(), c.expanded) << c.what;
            EXPECT_EQ(length, std::strlen(c.expanded)) << c.what;
        } else {
            EXPECT_EQ(length, 0u) << c.what;
            EXPECT_EQ(out[0], '\0') << c.what;
        }
        for (size_t i = c.room; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << c.what << ": byte " << i;
    }
}

}  // namespace
