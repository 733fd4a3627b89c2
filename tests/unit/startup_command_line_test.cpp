// The command line: the split into program name and argument tail, the auto
// switches with their folder, "-info", the Windows version test and the
// startup message's buttons.
#include <string>

#include "tests/unit/startup_test_support.h"

namespace startuptest {
namespace {

struct SplitCase {
    const char* command_line;
    const char* tail;
};

TEST(SplitCommandLine, TailStartsAfterTheProgramName) {
    const SplitCase cases[] = {
        {"\"C:\\dir\\setup.exe\" /auto C:\\out", " /auto C:\\out"},
        {"\"C:\\My Files\\setup.exe\"", ""},
        {"\"C:\\My Files\\setup.exe\"-info", "-info"},
        {"setup.exe", ""},
        {"setup.exe   ", "  "},
        {"setup.exe /auto", "/auto"},
        {"setup.exe  two blanks", " two blanks"},
        {"\"unterminated quote /auto", ""},
        {"\"", ""},
        {"x", ""},
        {"", ""},
    };
    for (const SplitCase& c : cases) {
        std::string line = c.command_line;
        EXPECT_STREQ(SplitCommandLine(line.data()), c.tail) << "command line: " << c.command_line;
    }
    EXPECT_STREQ(SplitCommandLine(nullptr), "");
}

class ParseCommandLineTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        LoadTable();
    }
};

struct SwitchCase {
    const char* tail;
    int auto_before;
    int auto_after;
    const char* folder_after;  // destination_folder starts as "preset"
};

TEST_F(ParseCommandLineTest, SwitchesAndFolder) {
    const SwitchCase cases[] = {
        {" /auto C:\\out", 0, 1, "C:\\out"},
        {"/auto \"C:\\My Files\" rest", 0, 1, "C:\\My Files"},
        {"/auto C:\\My Files rest", 0, 1, "C:\\My Files rest"},
        {"/auto \"C:\\unclosed quote", 0, 1, "C:\\unclosed quote"},
        {"/noauto", 1, 0, "preset"},
        {"-NoAuto C:\\ignored", 1, 0, "preset"},
        {"/auto", 0, 1, "preset"},
        {"/auto   ", 0, 1, "preset"},
        {"/Auto", 0, 1, "preset"},
        {"-AUTO", 0, 1, "preset"},
        {"/au", 0, 0, "preset"},
        {"/au", 1, 1, "preset"},
        {"/automatic", 0, 1, "MATIC"},
        {"C:/dir /auto", 0, 0, "preset"},
        {"no switch at all", 1, 1, "preset"},
        {"", 0, 0, "preset"},
        {"/other C:\\x", 0, 0, "preset"},
    };
    for (const SwitchCase& c : cases) {
        program_state.auto_mode = c.auto_before;
        std::snprintf(program_state.destination_folder, kPathRoom, "preset");
        std::string tail = c.tail;
        EXPECT_FALSE(ParseCommandLine(tail.data()).aborted());
        EXPECT_EQ(program_state.auto_mode, c.auto_after) << "tail: " << c.tail;
        EXPECT_STREQ(program_state.destination_folder, c.folder_after) << "tail: " << c.tail;
    }
}

TEST_F(ParseCommandLineTest, SwitchWordIsFoldedInPlaceUpToTheFirstBlank) {
    std::string tail = " /auto c:\\lower";
    EXPECT_FALSE(ParseCommandLine(tail.data()).aborted());
    EXPECT_EQ(tail, " /AUTO c:\\lower");
    EXPECT_STREQ(program_state.destination_folder, "c:\\lower");
}

TEST_F(ParseCommandLineTest, AFolderLongerThanItsRoomEndsStartUp) {
    // An unattended run must never go to a folder cut short: past 260
    // characters start-up ends with message 33 and the folder stays as it was.
    for (const size_t length : {259u, 260u, 261u, 300u, 2000u}) {
        for (const bool quoted : {false, true}) {
            Script().boxes.clear();
            std::snprintf(program_state.destination_folder, kPathRoom, "preset");
            const std::string folder(length, 'f');
            std::string tail = "/auto " + std::string(quoted ? "\"" : "") + folder + (quoted ? "\" /x" : "");
            const Outcome result = ParseCommandLine(tail.data());
            const bool fits = length < kPathRoom;
            EXPECT_EQ(result.code, fits ? ABORT_NONE : ABORT_FATAL) << length;
            EXPECT_EQ(std::string(program_state.destination_folder), fits ? folder : "preset") << length;
            if (fits) {
                EXPECT_TRUE(Script().boxes.empty());
            } else {
                ASSERT_EQ(Script().boxes.size(), 1u);
                EXPECT_EQ(Script().boxes[0].text, "Error in folder name specfied on the command line.");
                EXPECT_EQ(Script().boxes[0].style, kBoxOk | kBoxIconError);
                EXPECT_EQ(LastFailure().reason, MSG_BAD_FOLDER_SWITCH);
            }
        }
    }
}

TEST(HasInfoSwitch, AnywhereExactlyAndWithCase) {
    const std::pair<const char*, bool> cases[] = {
        {"-info", true},     {" /auto C:\\dir-info\\x", true},
        {"abc-infox", true}, {"-INFO", false},
        {"/info", false},    {"-inf", false},
        {"", false},
    };
    for (const auto& [tail, expected] : cases) EXPECT_EQ(HasInfoSwitch(tail), expected) << tail;
}

TEST(WindowsVersion, NonNtBelowFourEndsOtherwiseNewShellFromMajor) {
    struct Case {
        uint32_t version;
        bool accepted;
        int new_shell;
    } const cases[] = {
        {0x80000003u, false, 0},                          // a platform other than NT, version 3
        {0xC0000A03u, false, 0}, {0x80000004u, true, 1},  // 95
        {0x8000000Au, true, 1},  {0x00000003u, true, 0},  // NT 3.x goes on without the new shell
        {0x00000004u, true, 1},  {0x23F00206u, true, 1},  // NT 6.2 with a build number
    };
    for (const Case& c : cases) {
        int new_shell = -1;
        EXPECT_EQ(AcceptWindowsVersion(c.version, &new_shell), c.accepted) << std::hex << c.version;
        EXPECT_EQ(new_shell, c.new_shell) << std::hex << c.version;
    }
}

TEST(FarEast, TheFiveCodePages) {
    for (const uint32_t cp : {874u, 932u, 936u, 949u, 950u}) EXPECT_TRUE(IsFarEastCodePage(cp)) << cp;
    for (const uint32_t cp : {437u, 850u, 1250u, 1252u, 65001u, 0u}) EXPECT_FALSE(IsFarEastCodePage(cp)) << cp;
}

TEST(StartupMessage, ButtonsAndTheAnswersThatEnd) {
    struct Case {
        uint32_t flags;
        unsigned style;
        std::vector<int> ending;
        std::vector<int> continuing;
    } const cases[] = {
        {0, kBoxOk | kBoxTaskModal, {}, {kAnswerOk, kAnswerCancel}},
        {OPT_QUERY_OKCANCEL, kBoxOk | kBoxTaskModal, {}, {kAnswerOk, kAnswerCancel}},
        {OPT_STARTUP_QUERY, kBoxYesNo | kBoxTaskModal, {kAnswerNo}, {kAnswerYes}},
        {OPT_STARTUP_QUERY | OPT_QUERY_OKCANCEL, kBoxOkCancel | kBoxTaskModal, {kAnswerCancel}, {kAnswerOk}},
        {OPT_STARTUP_QUERY | 0x8 | 0x20, kBoxYesNo | kBoxTaskModal, {kAnswerNo}, {kAnswerYes}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StartupMessageStyle(c.flags), c.style) << std::hex << c.flags;
        for (const int a : c.ending) EXPECT_TRUE(StartupAnswerEnds(c.flags, a)) << std::hex << c.flags << " " << a;
        for (const int a : c.continuing) EXPECT_FALSE(StartupAnswerEnds(c.flags, a)) << std::hex << c.flags << " " << a;
    }
}

}  // namespace
}  // namespace startuptest
