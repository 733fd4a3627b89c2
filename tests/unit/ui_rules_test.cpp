// The user interface's decisions: the dialog's texts, the default folder,
// the meter's rules, the sorting of messages during a run, the archiver's
// command and the exit status.
#include <filesystem>

#include "format/messages.h"
#include "tests/unit/startup_test_support.h"
#include "ui/ui_rules.h"

namespace startuptest {
namespace {

class UiRules : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        LoadTable();
    }
};

TEST_F(UiRules, IntroNamesTheFileUpTo24Characters) {
    const std::string name24 = std::string(20, 'n') + ".exe";
    const std::string name25 = std::string(21, 'n') + ".exe";
    struct Case {
        std::string path;
        std::string shown;
    } const cases[] = {
        {"C:\\dl\\setup.exe", "setup.exe"},
        {"C:\\dl\\" + name24, name24},
        {"C:\\dl\\" + name25, "this self-extractor file"},
        {"setup.exe", "setup.exe"},
    };
    for (const Case& c : cases) {
        char text[kDialogTextRoom];
        ComposeIntroText(c.path.c_str(), text, sizeof text);
        EXPECT_EQ(std::string(text),
                  "To unzip all files in " + c.shown + " to the specified folder press the Unzip button.")
            << c.path;
        // The title always carries the whole name.
        ComposeWindowTitle(c.path.c_str(), 0, "Caption", text, sizeof text);
        EXPECT_EQ(std::string(text), "Ondrix Self-Extractor - " + std::string(FileNamePart(c.path.c_str())));
    }
    char text[kDialogTextRoom];
    ComposeWindowTitle("C:\\setup.exe", OPT_SETUP_TITLE, "My installer", text, sizeof text);
    EXPECT_STREQ(text, "My installer");
    ComposeWindowTitle("C:\\setup.exe", OPT_SETUP_TITLE, "", text, sizeof text);
    EXPECT_STREQ(text, "Setup");
}

TEST_F(UiRules, DefaultFolderFromTmpTempOrTheWindowsFolder) {
    ScratchFolder scratch;
    const std::string windows = scratch.path() + "\\WINDOWS";
    std::filesystem::create_directories(scratch.path() + "/WINDOWS");
    // A user folder in Cyrillic and one in Japanese, as the system gives
    // them (in UTF-8 here): no byte of either is a separator.
    const std::string cyrillic = "C:\\Users\\\xD0\x9F\xD1\x91\xD1\x82\xD1\x80\\Temp";
    const std::string japanese = "C:\\\xE8\xA1\xA8\xE3\x82\xBD\\Temp";
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        bool windows_folder;
        bool temp_is_a_file;
        bool found;
        std::string folder;
    } const cases[] = {
        {"TMP with a backslash", {{"TMP", "C:\\TEMP\\"}, {"TEMP", "D:\\t"}}, true, false, true, "C:\\TEMP"},
        {"TMP at a root", {{"TMP", "C:\\"}}, true, false, true, "C:\\"},
        {"empty TMP, TEMP", {{"TMP", ""}, {"TEMP", "D:\\t"}}, true, false, true, "D:\\t"},
        {"TMP too long", {{"TMP", std::string(kPathRoom, 'x')}, {"TEMP", "D:\\t"}}, true, false, true, "D:\\t"},
        {"TMP in Cyrillic", {{"TMP", cyrillic}, {"TEMP", "D:\\t"}}, true, false, true, cyrillic},
        {"TEMP in Japanese", {{"TEMP", japanese + "\\"}}, true, false, true, japanese},
        {"the Windows folder's TEMP, made", {}, true, false, true, windows + "\\TEMP"},
        {"a file named TEMP in the way", {}, true, true, false, ""},
        {"nothing at all", {}, false, false, false, ""},
    };
    for (const Case& c : cases) {
        ResetScript();
        Script().environment = c.environment;
        if (c.windows_folder) Script().windows_folder = windows;
        std::filesystem::remove_all(scratch.path() + "/WINDOWS/TEMP");
        if (c.temp_is_a_file) scratch.Write("WINDOWS/TEMP", {});
        char folder[kPathRoom] = "unchanged";
        EXPECT_EQ(DefaultFolder(folder, sizeof folder), c.found) << c.what;
        EXPECT_EQ(std::string(folder), c.folder) << c.what;
        if (c.found && c.folder == windows + "\\TEMP") {
            EXPECT_TRUE(std::filesystem::is_directory(scratch.path() + "/WINDOWS/TEMP")) << c.what;
        }
    }
}

TEST(UiMeter, WhenItShowsAndHowItFills) {
    EXPECT_FALSE(MeterShownAtOnce(0x7FFFF, 0));
    EXPECT_TRUE(MeterShownAtOnce(0x80000, 0));
    EXPECT_TRUE(MeterShownAtOnce(0, OPT_SPANNED));
    // Compared as a signed number: an offset past 2 GiB reads as negative.
    EXPECT_FALSE(MeterShownAtOnce(0x80000000u, 0));

    EXPECT_TRUE(TickShowsMeter(true, 0, 3));
    for (const uint32_t total : {0u, 1u, 2u}) EXPECT_FALSE(TickShowsMeter(true, 0, total)) << total;
    EXPECT_FALSE(TickShowsMeter(false, 0, 3000));
    EXPECT_TRUE(TickShowsMeter(true, 999, 3000));
    EXPECT_FALSE(TickShowsMeter(true, 1000, 3000));
    // Less than a third, as the division by 3 rounds down, at any total.
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    for (const uint64_t total : {uint64_t{0xFFFFFFFF}, 4 * kGiB, 6 * kGiB + 2, 6 * kGiB + 3, 300 * kGiB, UINT64_MAX}) {
        const uint64_t third = total / 3;
        for (const uint64_t done : {uint64_t{0}, third - 1, third, third + 1, total - 1, total, UINT64_MAX}) {
            EXPECT_EQ(TickShowsMeter(true, done, total), done < third) << done << " of " << total;
        }
    }

    struct Fill {
        int32_t width;
        uint16_t position, range;
        int32_t filled;
    } const fills[] = {{200, 50, 100, 100}, {200, 100, 100, 200}, {200, 150, 100, 300},
                       {200, 70, 0, 0},     {201, 1, 3, 67},      {200, 0, 100, 0}};
    for (const Fill& f : fills) {
        EXPECT_EQ(MeterFillWidth(f.width, f.position, f.range), f.filled) << f.position << "/" << f.range;
    }
    EXPECT_EQ(MeterTextTop(20, 13), 1);  // a quarter of the spare height
    EXPECT_EQ(MeterTextTop(24, 8), 4);
}

TEST(UiPoll, MessagesOfARunAreSorted) {
    struct Case {
        uint32_t message;
        uintptr_t lparam;
        PollAction action;
    } const cases[] = {
        {0x0020, 0, POLL_WAIT_CURSOR},    {0x00A0, 0, POLL_WAIT_CURSOR},
        {0x0200, 0, POLL_WAIT_CURSOR},    {0x0100, 0, POLL_USER_INPUT},
        {0x0201, 0, POLL_USER_INPUT},     {0x0203, 0, POLL_USER_INPUT},
        {0x00A1, 0, POLL_USER_INPUT},     {0x00A3, 0, POLL_USER_INPUT},
        {0x002E, 0, POLL_USER_INPUT},     {0x0102, 0x80000000u, POLL_USER_INPUT},
        {0x0102, 0x00000001u, POLL_DROP}, {0x000F, 0, POLL_DISPATCH},  // paint
        {0x0113, 0, POLL_DISPATCH},       {0x0101, 0, POLL_DISPATCH},  // timer, key up
        {0x0204, 0, POLL_DISPATCH},       {0x0104, 0, POLL_DISPATCH},  // right button, system key
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyRunMessage(c.message, c.lparam), c.action) << std::hex << c.message;
}

// Close during a run asks instead of ending the dialog under the run; Yes
// leaves one stop request for the run's poll.
TEST(UiClose, DuringARunAsksAndYesStopsTheRun) {
    static int asked;
    asked = 0;
    bool (*const yes)() = [] {
        ++asked;
        return true;
    };
    bool (*const no)() = [] {
        ++asked;
        return false;
    };
    EXPECT_TRUE(ConsiderClose(false, yes));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(TakeStopRequest());

    EXPECT_FALSE(ConsiderClose(true, no));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(TakeStopRequest());

    EXPECT_FALSE(ConsiderClose(true, yes));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(TakeStopRequest());
    EXPECT_FALSE(TakeStopRequest());  // taken once
}

TEST(UiArchiver, CommandFromTheRecordedOpenCommand) {
    struct Case {
        std::string recorded;
        uint32_t flags;
        bool usable;
        std::string program;
        std::string command;
    } const cases[] = {
        {"C:\\ARCH\\ARCH.EXE \"%1\"", 0, true, "C:\\ARCH\\ARCH.EXE", "C:\\ARCH\\ARCH.EXE \"D:\\DL\\SETUP.EXE\""},
        {"C:\\ARCH\\ARCH.EXE \"%1\"", OPT_SPANNED, true, "C:\\ARCH\\ARCH.EXE",
         "C:\\ARCH\\ARCH.EXE \"D:\\DL\\SETUP.zip\""},
        {"C:\\ARCH\\ARCH.EXE \"%1\"", OPT_SPANNED | OPT_EXE_VOLUMES, true, "C:\\ARCH\\ARCH.EXE",
         "C:\\ARCH\\ARCH.EXE \"D:\\DL\\SETUP.EXE\""},
        {"C:\\ARCH\\ARCH.EXE", 0, true, "C:\\ARCH\\ARCH.EXE", "C:\\ARCH\\ARCH.EXE \"D:\\DL\\SETUP.EXE\""},
        // A quoted program path is taken whole.
        {"\"C:\\Program Files\\App\\app.exe\" \"%1\"", 0, true, "C:\\Program Files\\App\\app.exe",
         "\"C:\\Program Files\\App\\app.exe\" \"D:\\DL\\SETUP.EXE\""},
        // An unquoted one with blanks names the part before the first blank,
        // and only that is ever started: no program is guessed from the rest,
        // nor ".exe" added to the piece (C:\Program.exe is another program).
        {"C:\\Program Files\\App\\app.exe \"%1\"", 0, true, "C:\\Program", "C:\\Program \"D:\\DL\\SETUP.EXE\""},
        {"", 0, false, "", ""},
        {"\"C:\\unclosed \"%1\"", 0, true, "C:\\unclosed .exe", "\"C:\\unclosed \" \"D:\\DL\\SETUP.EXE\""},
        {"\"no closing quote", 0, false, "", ""},
        // A program named without an extension is the ".exe" of that name,
        // as the system would start it; an extension in a folder's name does
        // not count, one in the program's name is kept.
        {"C:\\Rec2\\rec \"%1\"", 0, true, "C:\\Rec2\\rec.exe", "C:\\Rec2\\rec \"D:\\DL\\SETUP.EXE\""},
        {"\"C:\\My Rec\\rec\" \"%1\"", 0, true, "C:\\My Rec\\rec.exe", "\"C:\\My Rec\\rec\" \"D:\\DL\\SETUP.EXE\""},
        {"C:\\Rec.d\\rec", 0, true, "C:\\Rec.d\\rec.exe", "C:\\Rec.d\\rec \"D:\\DL\\SETUP.EXE\""},
        {"C:\\Rec2\\rec.com %1", 0, true, "C:\\Rec2\\rec.com", "C:\\Rec2\\rec.com \"D:\\DL\\SETUP.EXE\""},
    };
    for (const Case& c : cases) {
        char program[261] = {};
        char command[530] = {};
        EXPECT_EQ(ComposeArchiverCommand(c.recorded.c_str(), "D:\\DL\\SETUP.EXE", c.flags, program, sizeof program,
                                         command, sizeof command),
                  c.usable)
            << c.recorded;
        if (!c.usable) continue;
        EXPECT_EQ(std::string(program), c.program) << c.recorded;
        EXPECT_EQ(std::string(command), c.command) << c.recorded;
    }
    // A command that does not fit its room is not cut; the program's room
    // must take the ".exe" added.
    char program[261];
    char named[14];
    EXPECT_FALSE(ComposeArchiverCommand("C:\\A\\ARCH %1", "D:\\S.EXE", 0, named, 13, program, sizeof program));
    EXPECT_TRUE(ComposeArchiverCommand("C:\\A\\ARCH %1", "D:\\S.EXE", 0, named, 14, program, sizeof program));
    EXPECT_STREQ(named, "C:\\A\\ARCH.exe");
    char small[20];
    EXPECT_FALSE(
        ComposeArchiverCommand("C:\\A.EXE %1", "D:\\DL\\SETUP.EXE", 0, program, sizeof program, small, sizeof small));
}

TEST(UiExitStatus, FromTheRunAndWhatEndedIt) {
    struct Case {
        int run;
        FailureKind kind;
        int status;
    } const cases[] = {
        {ABORT_NONE, KIND_NONE, EXIT_DONE},
        {ABORT_CANCEL, KIND_STOPPED, EXIT_CANCELLED},  // Cancel at the overwrite question
        {ABORT_FATAL, KIND_STOPPED, EXIT_CANCELLED},   // Yes to the abort question, a disk prompt given up
        {ABORT_FATAL, KIND_DAMAGED, EXIT_FAILED},
        {ABORT_FATAL, KIND_REFUSED, EXIT_FAILED},
        {ABORT_FATAL, KIND_ENVIRONMENT, EXIT_FAILED},
    };
    for (const Case& c : cases) EXPECT_EQ(RunExitStatus(c.run, c.kind), c.status) << c.run << " " << int{c.kind};
}

// Start-up that ended: the user's giving up at the disk prompt is a cancel,
// every other end an error box.
TEST(UiExitStatus, FromWhatEndedStartUp) {
    struct Case {
        FailureKind kind;
        int status;
    } const cases[] = {
        {KIND_STOPPED, EXIT_CANCELLED},    {KIND_DAMAGED, EXIT_START_FAILED}, {KIND_ENVIRONMENT, EXIT_START_FAILED},
        {KIND_REFUSED, EXIT_START_FAILED}, {KIND_NONE, EXIT_START_FAILED},
    };
    for (const Case& c : cases) EXPECT_EQ(StartupExitStatus(c.kind), c.status) << int{c.kind};
}

// Cancel at the password prompt: an unattended run that never ran is a
// cancel; otherwise the dialog's status stands (closed without a run is 0,
// an earlier completed run stays 0).
TEST(UiExitStatus, AfterThePasswordPromptWasCancelled) {
    struct Case {
        int auto_mode;
        int before;
        int status;
    } const cases[] = {
        {1, EXIT_DONE, EXIT_CANCELLED},
        {0, EXIT_DONE, EXIT_DONE},
        {0, EXIT_FAILED, EXIT_FAILED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PasswordGaveUpStatus(c.auto_mode, c.before), c.status) << c.auto_mode << " " << c.before;
    }
}

TEST(OpenAfterRun, OpenedAfterACompletedRunThatWroteItAndSaidWhenItDidNot) {
    struct Case {
        const char* name;
        int run;
        bool box, auto_mode, written;
        OpenAfterAction action;
    } const cases[] = {
        {"setup.exe", ABORT_NONE, true, false, true, OPEN_FILE},
        {"setup.exe", ABORT_NONE, false, true, true, OPEN_FILE},  // unattended: no box to ask
        {"setup.exe", ABORT_NONE, true, true, true, OPEN_FILE},
        {"setup.exe", ABORT_NONE, false, false, true, OPEN_NOTHING},  // the box unchecked
        // Skipped at the overwrite question, or no entry made of that
        // name: the user and a script are told, whether attended or not.
        {"setup.exe", ABORT_NONE, true, false, false, OPEN_NOT_WRITTEN},
        {"setup.exe", ABORT_NONE, false, true, false, OPEN_NOT_WRITTEN},
        {"setup.exe", ABORT_NONE, false, false, false, OPEN_NOTHING},
        {"setup.exe", ABORT_CANCEL, true, false, true, OPEN_NOTHING},
        {"setup.exe", ABORT_CANCEL, false, true, false, OPEN_NOTHING},
        {"setup.exe", ABORT_FATAL, true, false, true, OPEN_NOTHING},
        {"setup.exe", ABORT_FATAL, false, true, false, OPEN_NOTHING},
        // No file to open.
        {"", ABORT_NONE, true, true, false, OPEN_NOTHING},
        {nullptr, ABORT_NONE, true, true, false, OPEN_NOTHING},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenAfterRunAction(c.name, c.run, c.box, c.auto_mode, c.written), c.action)
            << (c.name ? c.name : "(none)") << " run " << c.run << " box " << c.box << " auto " << c.auto_mode
            << " written " << c.written;
    }
}

TEST(OpenAfterRun, ThePathIsTheNameInsideTheDestination) {
    struct Case {
        const char* destination;
        const char* name;
        uint32_t room;
        const char* path;  // nullptr: refused
    } const cases[] = {
        {"C:\\Out", "setup.exe", 100, "C:\\Out\\setup.exe"},
        {"C:\\Out\\", "setup.exe", 100, "C:\\Out\\setup.exe"},
        {"C:\\", "bin/tools/setup.exe", 100, "C:\\bin\\tools\\setup.exe"},
        {"\\\\server\\share", "a\\b.txt", 100, "\\\\server\\share\\a\\b.txt"},
        {"C:\\Out", "\xE8\xA1\xA8.txt", 100, "C:\\Out\\\xE8\xA1\xA8.txt"},
        // "C:\Out\ab.exe" and its NUL are 14 bytes.
        {"C:\\Out", "ab.exe", 14, "C:\\Out\\ab.exe"},
        {"C:\\Out", "ab.exe", 13, nullptr},
        {"C:\\Out\\", "ab.exe", 13, nullptr},
        {"C:\\Out", "ab.exe", 0, nullptr},
        {"", "setup.exe", 100, nullptr},
        {"C:\\Out", "../setup.exe", 100, nullptr},
        {"C:\\Out", "/setup.exe", 100, nullptr},
        {"C:\\Out", "D:setup.exe", 100, nullptr},
        {"C:\\Out", "con", 100, nullptr},
        {"C:\\Out", "bin/", 100, nullptr},
        {"C:\\Out", "", 100, nullptr},
        {"C:\\Out", "setup.exe.", 100, nullptr},
        {"C:\\Out", "setup.lnk", 100, nullptr},
    };
    for (const Case& c : cases) {
        std::string out(c.room + 8, '#');
        const bool resolved = ResolveOpenPath(c.destination, c.name, out.data(), c.room);
        EXPECT_EQ(resolved, c.path != nullptr) << c.destination << " + " << c.name << " in " << c.room;
        if (c.path) {
            EXPECT_STREQ(out.c_str(), c.path) << c.destination << " + " << c.name;
        }
        for (size_t i = c.room; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << c.name << ": byte " << i;
    }
}

}  // namespace
}  // namespace startuptest

TEST(UiBoxes, LongPathsAreShortenedInTheMiddleForTheBoxOnly) {
    const std::string head = "C:\\" + std::string(29, 'a');  // 32 characters
    const std::string kana = "\xE3\x83\x95";                 // one character, 3 bytes
    std::string middle;
    for (int i = 0; i < 40; ++i) middle += kana;
    const std::string tail = "\\" + std::string(40, 'z') + ".txt";  // 45 characters
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    } const cases[] = {
        {"short texts stay", "Error writing to C:\\a.txt.  Possible cause: disk full.",
         "Error writing to C:\\a.txt.  Possible cause: disk full."},
        {"a run of 80 characters stays", "x " + std::string(80, 'p') + "\ny", "x " + std::string(80, 'p') + "\ny"},
        {"a long path keeps its head and its end", "Can't create output file: " + head + middle + tail + "\nnext line",
         "Can't create output file: " + head + "..." + tail + "\nnext line"},
        {"characters are never cut", head.substr(0, 31) + kana + middle + tail.substr(1) + kana,
         head.substr(0, 31) + kana + "..." + tail.substr(1) + kana},
    };
    for (const Case& c : cases) {
        std::string out(c.text.size() + 1, '\0');
        ShortenLongRuns(c.text.c_str(), out.data(), out.size());
        EXPECT_EQ(std::string(out.c_str()), c.shown) << c.what;
    }
    // A text longer than the room is cut at the last whole character that
    // fits, and nothing is written beyond the room.
    struct CutCase {
        const char* what;
        std::string text;
        size_t room;
        std::string shown;
    } const cuts[] = {
        {"cut between characters", "abc" + kana + "d", 7, "abc" + kana},
        {"a character cut short goes whole", "abc" + kana + "d", 6, "abc"},
        {"cut inside the dots of a long run", head + middle + tail, 34, head + "."},
        {"room for the NUL alone", "abc", 1, ""},
    };
    for (const CutCase& c : cuts) {
        std::string out(c.room + 8, '#');
        ShortenLongRuns(c.text.c_str(), out.data(), c.room);
        EXPECT_EQ(std::string(out.c_str()), c.shown) << c.what;
        EXPECT_EQ(out.substr(c.room), std::string(8, '#')) << c.what;
    }
    EXPECT_EQ(CountCharacters(("a" + kana + "\xF0\x9F\x98\x80").c_str()), 3u);
}

TEST(UiOpenAfter, TheCheckBoxNamesTheFileWithoutAddingAnAccelerator) {
    const std::string kana = "\xE3\x83\x95";  // one character, 3 bytes
    const std::string message = "When &done unzipping open: ";
    struct Case {
        const char* what;
        std::string name;
        size_t room;
        std::string text;
    } const cases[] = {
        {"a plain name", "setup.exe", 100, message + "setup.exe"},
        {"separators shown as on Windows", "tools/a b/setup.exe", 100, message + "tools\\a b\\setup.exe"},
        {"an ampersand stays a character", "R&D/s&&t.exe", 100, message + "R&&D\\s&&&&t.exe"},
        {"characters outside ASCII", kana + ".txt", 100, message + kana + ".txt"},
        {"cut at the room, never inside a character", "ab" + kana + "c", message.size() + 2 + 3 + 1,
         message + "ab" + kana},
        {"... nor between the two halves of a doubled ampersand", "ab&c", message.size() + 3 + 1, message + "ab"},
        {"... the last byte of a character just missing", "ab" + kana, message.size() + 2 + 2 + 1, message + "ab"},
    };
    for (const Case& c : cases) {
        std::string out(c.room + 8, '\x7F');
        ComposeOpenBoxText(message.c_str(), c.name.c_str(), out.data(), c.room);
        EXPECT_EQ(std::string(out.c_str()), c.text) << c.what;
        EXPECT_EQ(out.substr(c.room), std::string(8, '\x7F')) << c.what << ": written past the room";
    }
}

TEST(UiOpenAfter, ProgramsAreStartedAndOtherFilesOpened) {
    struct Case {
        const char* name;
        bool program;
    } const cases[] = {
        // Programs, installer packages and scripts: run as a process of
        // their own, waited for unattended.
        {"setup.exe", true},
        {"SETUP.EXE", true},
        {"a/b/Install.Exe", true},
        {"tool.com", true},
        {"saver.scr", true},
        {"setup.msi", true},
        {"Fix.MSP", true},
        {"update.msu", true},
        {"setup.bat", true},
        {"setup.cmd", true},
        {"SETUP.CMD", true},
        {"run.vbs", true},
        {"run.vbe", true},
        {"run.js", true},
        {"run.jse", true},
        {"run.wsf", true},
        {"app.hta", true},
        {".exe", true},
        // Documents, opened in the program associated with them.
        {"readme.txt", false},
        {"manual.pdf", false},
        {"page.html", false},
        {"run.ps1", false},
        {"exe", false},
        {"setup.exe.txt", false},
        {"setupexe", false},
        {"setup.ex", false},
        {"setup.exe.", false},
        {"setup.exe ", false},
        {"x.jsx", false},
        {"xjs", false},
        {"setup.\xC5\xA5xe", false},  // a letter outside ASCII is none of these
    };
    for (const Case& c : cases) EXPECT_EQ(IsProgramName(c.name), c.program) << c.name;
    struct Failure {
        uint32_t error;
        const char* name;
        int message;
    } const failures[] = {
        {1155, "a.txt", MSG_NO_ASSOCIATION},  // ERROR_NO_ASSOCIATION
        {31, "a.txt", MSG_NO_ASSOCIATION},    // SE_ERR_NOASSOC
        {193, "a.txt", MSG_NO_ASSOCIATION},   // a document tried as a program
        {193, "a.exe", MSG_OPEN_FAILED},      // a program that is none
        {2, "a.exe", MSG_OPEN_FAILED},       {5, "a.txt", MSG_OPEN_FAILED}, {740, "a.exe", MSG_OPEN_FAILED},
    };
    for (const Failure& f : failures) EXPECT_EQ(OpenFailureMessage(f.error, f.name), f.message) << f.error << f.name;
}
