// Whole start-up runs on finished files: what the user sees and what state
// start-up leaves for the main dialog.
#include <algorithm>
#include <string>

#include <set>

#include "builder/commands/commands.h"
#include "format/volumes.h"
#include "ui/ui_rules.h"

#include "tests/unit/startup_test_support.h"

namespace startuptest {
namespace {

class ProgramTest : public StartupTest {
protected:
    std::string Write(const FinishedFile& f) { return scratch_.Write("setup.exe", f.bytes); }
    std::string Build(const FakeFinishedFile& fake) { return Write(MakeFinishedFile(fake)); }
    ScratchFolder scratch_;
};

TEST_F(ProgramTest, WellFormedFileReachesTheDialogWithoutABox) {
    FakeFinishedFile fake;
    fake.preamble = {"C:\\default", "", "", "", "Info"};
    fake.option_flags = OPT_OVERWRITE | OPT_ENCRYPTED;
    int dialogs = 0;
    Script().on_dialog = [&] {
        ++dialogs;
        return EXIT_CANCELLED;  // whatever the dialog ends with is the exit status
    };
    EXPECT_EQ(RunProgram(Build(fake), ""), EXIT_CANCELLED);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(Script().boxes.empty());
    EXPECT_EQ(Script().meter_classes_registered, 1);
    EXPECT_EQ(Script().error_mode, 0x8001u);
    // The program went on to the release: nothing is left open or allocated.
    EXPECT_EQ(extract_state.archive_file, kNoFile);
    EXPECT_EQ(MessageTable(), nullptr);
    EXPECT_EQ(extract_state.overwrite_all, 1);
    EXPECT_EQ(extract_state.encrypted, 1);
    EXPECT_EQ(program_state.auto_mode, 0);
    EXPECT_EQ(program_state.new_shell, 1);
    EXPECT_STREQ(program_state.destination_folder, "C:\\default");
}

TEST_F(ProgramTest, OptionBitsAndSwitches) {
    struct Case {
        uint32_t flags;
        const char* tail;
        int overwrite_all, encrypted, auto_mode;
        const char* folder;
    } const cases[] = {
        {0, "", 0, 0, 0, "C:\\default"},
        {OPT_OVERWRITE | 0x8 | 0x20 | OPT_CRC_FROM_SECTIONS, "", 1, 0, 0, "C:\\default"},
        {OPT_AUTO, "", 0, 0, 1, "C:\\default"},
        {OPT_AUTO, " /noauto", 0, 0, 0, "C:\\default"},
        {0, " /auto C:\\out", 0, 0, 1, "C:\\out"},
        {0, " /auto \"C:\\My Files\" rest", 0, 0, 1, "C:\\My Files"},
    };
    for (const Case& c : cases) {
        ResetEngineState();
        ResetScript();
        FakeFinishedFile fake;
        fake.preamble.folder = "C:\\default";
        fake.option_flags = c.flags;
        EXPECT_EQ(RunProgram(Build(fake), c.tail), 0);
        EXPECT_TRUE(Script().boxes.empty()) << c.tail;
        EXPECT_EQ(extract_state.overwrite_all, c.overwrite_all) << std::hex << c.flags;
        EXPECT_EQ(extract_state.encrypted, c.encrypted) << std::hex << c.flags;
        EXPECT_EQ(program_state.auto_mode, c.auto_mode) << std::hex << c.flags << c.tail;
        EXPECT_STREQ(program_state.destination_folder, c.folder) << c.tail;
    }
}

TEST_F(ProgramTest, InfoSwitchShowsTheInfoTextEvenUnconfigured) {
    for (const uint16_t configured : {uint16_t{1}, uint16_t{0}}) {
        ResetEngineState();
        ResetScript();
        FakeFinishedFile fake;
        fake.preamble.info = "About this archive";
        fake.configured = configured;
        EXPECT_EQ(RunProgram(Build(fake), " C:\\dir-info"), 0);
        ASSERT_EQ(Script().boxes.size(), 1u);
        EXPECT_EQ(Script().boxes[0].text, "About this archive");
        EXPECT_EQ(Script().boxes[0].title, kTitle);
        EXPECT_EQ(Script().boxes[0].style, kBoxOk);
        EXPECT_EQ(Script().meter_classes_registered, 0);
        ShutdownProgram();
    }
}

TEST_F(ProgramTest, EndsWithOneBox) {
    struct Case {
        const char* what;
        FakeFinishedFile fake;
        std::function<void(FinishedFile&)> damage;
        std::function<void()> platform;
        int message;  // -1: the header-corrupt text
        unsigned style;
    };
    auto flip = [](size_t at) { return [at](FinishedFile& f) { f.bytes[at] ^= 1; }; };
    FakeFinishedFile unconfigured;
    unconfigured.configured = 0;
    FakeFinishedFile wrong_entry;
    wrong_entry.entry_point_delta = 16;
    const std::vector<Case> cases = {
        {"flipped Preamble byte", {}, flip(kPreambleAt), nullptr, -1, kBoxIconError},
        {"flipped header byte", {}, flip(2), nullptr, -1, kBoxIconError},
        {"file cut after the archive's first bytes",
         {},
         [](FinishedFile& f) { f.bytes.resize(f.config.archive_offset + 10); },
         nullptr,
         MSG_DAMAGED,
         kBoxIconError},
        {"entry point differs", wrong_entry, nullptr, nullptr, MSG_DAMAGED, kBoxIconError},
        {"not configured", unconfigured, nullptr, nullptr, MSG_INCOMPLETE, kBoxIconError},
        {"Windows 3 without NT", {}, nullptr, [] { Script().windows_version = 0x80000A03u; }, MSG_NEEDS_WIN32, kBoxOk},
    };
    for (const Case& c : cases) {
        ResetEngineState();
        ResetScript();
        FinishedFile f = MakeFinishedFile(c.fake);
        if (c.damage) c.damage(f);
        if (c.platform) c.platform();
        EXPECT_EQ(RunProgram(Write(f), ""), EXIT_START_FAILED) << c.what;
        ASSERT_EQ(Script().boxes.size(), 1u) << c.what;
        const ShownBox& box = Script().boxes[0];
        if (c.message < 0) {
            EXPECT_EQ(box.text, kHeaderCorrupt) << c.what;
        } else {
            EXPECT_EQ(box.text, GetMessageText(c.message)) << c.what;
        }
        EXPECT_EQ(box.title, kTitle) << c.what;
        EXPECT_EQ(box.style, c.style) << c.what;
        EXPECT_EQ(Script().meter_classes_registered, 0) << c.what;
        ShutdownProgram();
    }
}

// `ondrix-sfx test` and `extract` run the program's own checks of the
// finished file: the same failure ends them with the same text, one line on
// stderr, and the status of a damaged file.
TEST_F(ProgramTest, BuilderCommandsEndOnTheProgramsChecks) {
    struct Case {
        const char* what;
        FakeFinishedFile fake;
        std::function<void(FinishedFile&)> damage;
        std::string text;
    };
    FakeFinishedFile unconfigured;
    unconfigured.configured = 0;
    FakeFinishedFile wrong_entry;
    wrong_entry.entry_point_delta = 16;
    const std::string damaged =
        "Zip file is damaged, truncated, or has been changed since it was created.   "
        "If you downloaded this file, try downloading again.";
    const std::vector<Case> cases = {
        {"flipped Preamble byte", {}, [](FinishedFile& f) { f.bytes[kPreambleAt] ^= 1; }, kHeaderCorrupt},
        {"file cut after the archive's first bytes",
         {},
         [](FinishedFile& f) { f.bytes.resize(f.config.archive_offset + 10); },
         damaged},
        {"entry point differs", wrong_entry, nullptr, damaged},
        {"not configured", unconfigured, nullptr,
         "This is an incomplete self-extractor;\nplease re-create the file and try again."},
    };
    for (const Case& c : cases) {
        FinishedFile f = MakeFinishedFile(c.fake);
        if (c.damage) c.damage(f);
        const std::string path = Write(f);
        for (const bool test : {true, false}) {
            const std::string out = scratch_.path() + "/out";
            ::testing::internal::CaptureStderr();
            const int status =
                test ? ondrix::RunTestCommand({path}) : ondrix::RunExtractCommand({path, "-d", out, "--quiet"});
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.text + "\n") << c.what << test;
            EXPECT_EQ(status, 4) << c.what << test;
            EXPECT_FALSE(std::filesystem::exists(out + "/a.txt")) << c.what;
        }
    }
}

TEST_F(ProgramTest, UnconfiguredFileShowsMessageZeroAfterTheOtherChecks) {
    // An unconfigured file shows message 0; a damaged entry point and a
    // version the program refuses are reported before it.
    struct Case {
        const char* what;
        int32_t entry_point_delta;
        uint32_t windows_version;  // 0: the script's default, accepted
        int message;
    } const cases[] = {
        {"unconfigured", 0, 0, MSG_INCOMPLETE},
        {"refused version", 0, 0x80000003u, MSG_NEEDS_WIN32},
        {"damaged entry point", 1, 0x80000003u, MSG_DAMAGED},
    };
    static_assert(MSG_INCOMPLETE == 0);
    for (const Case& c : cases) {
        ResetEngineState();
        ResetScript();
        FakeFinishedFile fake;
        fake.configured = 0;
        fake.entry_point_delta = c.entry_point_delta;
        if (c.windows_version != 0) Script().windows_version = c.windows_version;
        bool dialog_ran = false;
        Script().on_dialog = [&] {
            dialog_ran = true;
            return 0;
        };
        EXPECT_EQ(RunProgram(Build(fake), ""), EXIT_START_FAILED) << c.what;
        ASSERT_EQ(Script().boxes.size(), 1u) << c.what;
        EXPECT_EQ(Script().boxes[0].text, GetMessageText(c.message)) << c.what;
        EXPECT_FALSE(dialog_ran) << c.what;
        ShutdownProgram();
    }
}

TEST_F(ProgramTest, StartupMessageButtonsTitleAndAnswers) {
    struct Case {
        uint32_t flags;
        std::string caption;
        int answer;
        unsigned style;
        const char* title;
        bool ends;
    } const cases[] = {
        {0, "", kAnswerOk, kBoxOk | kBoxTaskModal, kTitle, false},
        {OPT_QUERY_OKCANCEL, "", kAnswerCancel, kBoxOk | kBoxTaskModal, kTitle, false},
        {OPT_STARTUP_QUERY, "", kAnswerYes, kBoxYesNo | kBoxTaskModal, kTitle, false},
        {OPT_STARTUP_QUERY, "", kAnswerNo, kBoxYesNo | kBoxTaskModal, kTitle, true},
        {OPT_STARTUP_QUERY | OPT_QUERY_OKCANCEL, "", kAnswerOk, kBoxOkCancel | kBoxTaskModal, kTitle, false},
        {OPT_STARTUP_QUERY | OPT_QUERY_OKCANCEL, "", kAnswerCancel, kBoxOkCancel | kBoxTaskModal, kTitle, true},
        {OPT_CAPTION, "Installer", kAnswerOk, kBoxOk | kBoxTaskModal, "Installer", false},
        {0, "Installer", kAnswerOk, kBoxOk | kBoxTaskModal, kTitle, false},
        {OPT_CAPTION, "", kAnswerOk, kBoxOk | kBoxTaskModal, kTitle, false},
    };
    for (const Case& c : cases) {
        ResetEngineState();
        ResetScript();
        FakeFinishedFile fake;
        fake.preamble.message = "Welcome";
        fake.preamble.caption = c.caption;
        fake.option_flags = c.flags;
        const int answer = c.answer;
        Script().on_box = [answer](const char*, const char*, unsigned) { return answer; };
        EXPECT_EQ(RunProgram(Build(fake), " /auto"), c.ends ? EXIT_CANCELLED : EXIT_DONE);
        ASSERT_EQ(Script().boxes.size(), 1u) << std::hex << c.flags;
        EXPECT_EQ(Script().boxes[0].text, "Welcome");
        EXPECT_EQ(Script().boxes[0].style, c.style) << std::hex << c.flags;
        EXPECT_EQ(Script().boxes[0].title, c.title) << std::hex << c.flags;
        // Ending at the startup message skips the option bits and switches
        // that follow it.
        EXPECT_EQ(program_state.auto_mode, c.ends ? 0 : 1) << std::hex << c.flags;
        EXPECT_EQ(Script().meter_classes_registered, 1);
        ShutdownProgram();
    }
}

TEST_F(ProgramTest, EmptyStartupMessageShowsNoBox) {
    FakeFinishedFile fake;
    fake.option_flags = OPT_STARTUP_QUERY;
    EXPECT_EQ(RunProgram(Build(fake), ""), EXIT_DONE);
    EXPECT_TRUE(Script().boxes.empty());
}

TEST_F(ProgramTest, FarEastCodePagesGetTheFontOnce) {
    for (const uint32_t cp : {932u, 1252u}) {
        ResetEngineState();
        ResetScript();
        Script().code_page = cp;
        EXPECT_EQ(RunProgram(Build({}), ""), EXIT_DONE) << cp;
        EXPECT_EQ(program_state.far_east, cp == 932 ? 1 : 0);
        EXPECT_EQ(Script().fonts_created, cp == 932 ? 1 : 0);
        EXPECT_EQ(program_state.far_east_font != nullptr, cp == 932);
    }
}

TEST_F(ProgramTest, NoModulePathIsHeaderCorrupt) {
    EXPECT_TRUE(LoadActiveConfigFromFile(Build({}).c_str()));
    Script().module_path.clear();
    std::string tail;
    tail.push_back('\0');
    EXPECT_EQ(ProgramMain(NativeRunHost(), this, tail.data()), EXIT_START_FAILED);
    ASSERT_EQ(Script().boxes.size(), 1u);
    EXPECT_EQ(Script().boxes[0].text, kHeaderCorrupt);
}

TEST_F(ProgramTest, LongModuleNameReplacesTheLastComponentOnly) {
    const std::string path = Build({});
    const std::string folder = scratch_.path();
    Script().long_name = [](const char*) { return std::string("Long Setup Name.exe"); };
    struct Case {
        std::string in;
        std::string out;
    } const cases[] = {
        {folder + "/setup.exe", folder + "/Long Setup Name.exe"},
        {folder + "\\setup.exe", folder + "\\Long Setup Name.exe"},
        // Not found: left as it was.
        {folder + "/missing.exe", folder + "/missing.exe"},
    };
    for (const Case& c : cases) {
        static char buffer[kPathRoom];
        std::snprintf(buffer, sizeof buffer, "%s", c.in.c_str());
        UseLongModuleName(buffer);
        EXPECT_EQ(std::string(buffer), c.out);
    }
}

// A module path given in short form ends in the long name, and the
// program's folder (up to the last backslash) becomes the current folder.
TEST_F(ProgramTest, ModulePathAndFolderAtStartUp) {
    const std::string path = Build({});
    const std::string windows_style = scratch_.path() + "\\SETUP~1.EXE";
    std::filesystem::copy_file(path, scratch_.path() + "/SETUP~1.EXE");
    const std::filesystem::path before = std::filesystem::current_path();
    EXPECT_TRUE(LoadActiveConfigFromFile(path.c_str()));
    Script().module_path = windows_style;
    Script().long_name = [](const char*) { return std::string("setup.exe"); };
    std::string tail(1, '\0');
    EXPECT_EQ(ProgramMain(NativeRunHost(), this, tail.data()), 0);
    EXPECT_TRUE(Script().boxes.empty());
    EXPECT_EQ(std::string(program_state.module_path), scratch_.path() + "\\setup.exe");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(scratch_.path()));
    std::filesystem::current_path(before);
}

// A spanned set runs from drive A:, and start-up asks for disk 1, once,
// before it reads the Preamble.  Giving up at that prompt ends the program as the
// user's cancel, with no box after the prompt; the right disk goes on to
// the dialog.
TEST_F(ProgramTest, DiskPromptOfASpannedSetAtStartUp) {
    const std::string kMissing =
        "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 1.";
    const std::string kOtherDisk = "Please insert disk 1 in drive A:.";
    struct Case {
        const char* what;
        const char* label;  // nullptr: a disk without a label
        std::vector<int> answers;
        int status;
        std::vector<std::string> boxes;
        bool dialog;
    };
    const std::vector<Case> cases = {
        {"disk 1 in the drive", "PKBACK# 001", {}, EXIT_DONE, {}, true},
        {"no label, Abort", nullptr, {kAnswerAbort}, EXIT_CANCELLED, {kMissing}, false},
        {"disk 2 in the drive, Cancel", "PKBACK# 002", {kAnswerCancel}, EXIT_CANCELLED, {kOtherDisk}, false},
        {"disk 2, then Retry with no label, then Abort",
         "PKBACK# 002",
         {kAnswerOk, kAnswerAbort},
         EXIT_CANCELLED,
         {kOtherDisk, kMissing},
         false},
        {"no label, Retry once disk 1 is in", nullptr, {kAnswerRetry}, EXIT_DONE, {kMissing}, true},
        // Ignore takes the disk for disk 1, and start-up asks for it once:
        // reading the Preamble does not ask again.
        {"no label, Ignore", nullptr, {kAnswerIgnore}, EXIT_DONE, {kMissing}, true},
    };
    const std::filesystem::path before = std::filesystem::current_path();
    FakeFinishedFile fake;
    fake.option_flags = OPT_SPANNED | OPT_EXE_VOLUMES;
    fake.end_check = false;
    const FinishedFile file = MakeFinishedFile(fake);
    for (const Case& c : cases) {
        ResetEngineState();
        ResetScript();
        const std::string disk = scratch_.path() + "/disk";
        std::filesystem::remove_all(disk);
        std::filesystem::create_directories(disk);
        const std::string path = disk + "/SETUP.EXE";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        const std::string label_file = disk + "/" + kDiskLabelFile;
        if (c.label) std::ofstream(label_file) << c.label << "\n";
        Script().removable_drive = 'A';
        Script().disk_folder = disk;
        Script().disk_label_file = kDiskLabelFile;
        Script().module_path = "A:\\SETUP.EXE";
        size_t next = 0;
        Script().on_box = [&](const char*, const char*, unsigned) {
            const int answer = next < c.answers.size() ? c.answers[next++] : kAnswerAbort;
            // After the first answer the user's next move: the last answer
            // of a case puts disk 1 in, an earlier one takes the label off.
            if (next == c.answers.size() && answer == kAnswerRetry) {
                std::ofstream(label_file, std::ios::trunc) << "PKBACK# 001\n";
            } else if (next < c.answers.size()) {
                std::filesystem::remove(label_file);
            }
            return answer;
        };
        bool dialog = false;
        Script().on_dialog = [&] {
            dialog = true;
            return EXIT_DONE;
        };
        ASSERT_TRUE(LoadActiveConfigFromFile(path.c_str())) << c.what;
        tail_.assign(1, '\0');
        EXPECT_EQ(ProgramMain(NativeRunHost(), this, tail_.data()), c.status) << c.what;
        std::filesystem::current_path(before);
        EXPECT_EQ(BoxTexts(), c.boxes) << c.what;
        EXPECT_EQ(dialog, c.dialog) << c.what;
        EXPECT_EQ(next, c.answers.size()) << c.what;
        ShutdownProgram();
    }
}

// At the end the engine's buffers go first, then the text blocks and the
// message table in their fixed order, and the shell library last.
TEST_F(ProgramTest, ReleaseOrder) {
    int shell = 0;
    Script().shell_library = &shell;
    Script().record_releases = true;
    FakeFinishedFile fake;
    fake.preamble.message = "Welcome";
    std::vector<const void*> held;
    const void* startup_message = nullptr;
    Script().on_box = [&](const char*, const char*, unsigned) {
        held = {extract_state.slide_window, extract_state.input_buffer, extract_state.output_buffer};
        held.insert(held.end(), {program_state.caption, program_state.info_text, program_state.message_buffer,
                                 MessageTable(), &shell});
        startup_message = program_state.startup_message;
        return kAnswerOk;
    };
    EXPECT_EQ(RunProgram(Build(fake), ""), 0);
    ASSERT_EQ(held.size(), 8u);
    for (const void* p : held) ASSERT_NE(p, nullptr);
    const std::vector<const void*>& released = Script().released;
    auto at = [&](const void* p) {
        const auto it = std::find(released.begin(), released.end(), p);
        EXPECT_NE(it, released.end()) << "never released";
        return it - released.begin();
    };
    // The fixed tail: caption, info text, message buffer, message table, shell.
    ASSERT_GE(released.size(), 5u);
    const std::vector<const void*> tail(released.end() - 5, released.end());
    EXPECT_EQ(tail, std::vector<const void*>(held.begin() + 3, held.end()));
    for (size_t i = 0; i < 3; ++i) EXPECT_LT(at(held[i]), at(held[3])) << "work buffer " << i;
    // The startup message's block went right after its box, long before.
    EXPECT_LT(at(startup_message), at(held[0]));
    EXPECT_EQ(program_state.shell_library, nullptr);
}

}  // namespace
}  // namespace startuptest

namespace startuptest {
namespace {

// Start-up with each of its allocations failing in turn: the text blocks,
// the self-check's copy, the work buffers, both blocks of the message
// table, the decoder's tables and the startup message.  Each ends after one
// box, in order, with nothing left allocated once released.
TEST_F(ProgramTest, EveryAllocationThatFailsEndsStartUpAfterOneBox) {
    FakeFinishedFile fake;
    fake.preamble.message = "Welcome";
    const std::string path = Build(fake);
    const std::string kMemory = kNotEnoughMemoryText;
    std::set<std::string> texts;
    int n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 100) << "start-up never got through";
        ResetEngineState();
        ResetScript();
        Script().fail_allocation = n;
        const int status = RunProgram(path, "");
        ASSERT_EQ(Script().boxes.size(), 1u) << "allocation " << n;
        const ShownBox box = Script().boxes[0];
        ShutdownProgram();
        EXPECT_EQ(PlatformBytesAllocated(), baseline_) << "allocation " << n;
        EXPECT_EQ(extract_state.archive_file, kNoFile) << n;
        if (box.text == "Welcome") {  // no allocation failed any more
            EXPECT_EQ(status, EXIT_DONE);
            break;
        }
        EXPECT_EQ(status, EXIT_START_FAILED) << n;
        EXPECT_TRUE(box.text == kMemory || box.text == kHeaderCorrupt) << n << ": " << box.text;
        EXPECT_EQ(box.style & 0xF0, kBoxIconError) << n;
        texts.insert(box.text);
    }
    // Both ways of saying it were met, and there are more than a handful of
    // allocations to go through.
    EXPECT_EQ(texts, (std::set<std::string>{kMemory, kHeaderCorrupt}));
    EXPECT_GT(n, 8);
}

}  // namespace
}  // namespace startuptest
