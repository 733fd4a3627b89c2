// The file to open after a run: a run notes whether it wrote the entry the
// Preamble names, whole and with its CRC checked, in this run.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/engine_test_support.h"

namespace enginetest {
namespace {

using EngineOpenName = EngineTest;

TEST_F(EngineOpenName, WrittenOnlyForTheEntryOfThatName) {
    const TestEntry setup{.name = "bin/setup.exe", .data = SampleData(5000), .method = 8};
    const TestEntry readme{.name = "readme.txt", .data = ToBytes("read me")};
    struct Case {
        const char* what;
        const char* open_name;
        std::vector<TestEntry> entries;
        int run;
        int written;
    };
    const Case cases[] = {
        {"the entry, written", "bin/setup.exe", {readme, setup}, 0, 1},
        {"backslashes", "bin\\setup.exe", {setup, readme}, 0, 1},
        {"another case: not the name the builder gave", "BIN/Setup.EXE", {setup, readme}, 0, 0},
        {"the last of several entries", "readme.txt", {setup, readme}, 0, 1},
        {"an entry with one leading separator", "setup.exe", {{.name = "/setup.exe", .data = ToBytes("x")}}, 0, 1},
        {"an encrypted entry",
         "bin/setup.exe",
         {{.name = "bin/setup.exe", .data = SampleData(3000), .method = 8, .password = "pw"}},
         0,
         1},
        {"no entry of that name", "setup.exe", {setup, readme}, 0, 0},
        {"a longer name", "bin/setup.exe", {{.name = "bin/setup.exe.bak", .data = ToBytes("x")}}, 0, 0},
        {"a shorter name", "bin/setup.exe", {{.name = "bin/setup.ex", .data = ToBytes("x")}}, 0, 0},
        {"a folder of that name", "bin", {{.name = "bin/", .data = {}}, setup}, 0, 0},
        {"no name", "", {setup}, 0, 0},
        {"no name at all", nullptr, {setup}, 0, 0},
        {"its CRC fails",
         "bin/setup.exe",
         {{.name = "bin/setup.exe", .data = ToBytes("abc"), .method = 8, .crc = 1u}},
         ABORT_FATAL,
         0},
        // The flag tells only what was written; a run that then fails opens
        // nothing all the same (ShouldOpenAfterRun).
        {"written, a later entry fails",
         "readme.txt",
         {readme, {.name = "bad.txt", .data = ToBytes("abc"), .crc = 1u}},
         ABORT_FATAL,
         1},
    };
    extract_state.password = const_cast<char*>("pw");
    for (const Case& c : cases) {
        ResetScript();
        std::filesystem::remove_all(out_);
        extract_state.open_name = c.open_name;
        extract_state.open_name_written = 7;  // whatever an earlier run left
        EXPECT_EQ(Run(c.entries), c.run) << c.what;
        EXPECT_EQ(extract_state.open_name_written, c.written) << c.what;
    }
    extract_state.password = nullptr;
    extract_state.open_name = nullptr;
}

TEST_F(EngineOpenName, NotWrittenWhenTheOverwriteQuestionSkipsIt) {
    std::filesystem::create_directories(out_);
    WriteFileBytes(Out("setup.exe"), ToBytes("old"));
    extract_state.overwrite_all = 0;
    extract_state.open_name = "setup.exe";
    int answer = kAnswerYes;
    Script().on_box = [&](const char*, const char*, unsigned style) {
        return (style & 0xF) == kBoxYesNoCancel ? answer : SafeAnswer(style);
    };
    const std::vector<TestEntry> entries = {{.name = "setup.exe", .data = ToBytes("new")},
                                            {.name = "other.txt", .data = ToBytes("other")}};
    // Yes writes it; No in the next run of the same process skips it, and
    // the flag of the first run does not stay.
    ASSERT_EQ(Run(entries), 0);
    EXPECT_EQ(extract_state.open_name_written, 1);
    answer = kAnswerNo;
    ASSERT_EQ(Run(entries), 0);
    EXPECT_EQ(ReadFileBytes(Out("setup.exe")), ToBytes("new"));
    EXPECT_TRUE(Exists(Out("other.txt")));
    EXPECT_EQ(extract_state.open_name_written, 0);
    // Cancel ends the run before it.
    answer = kAnswerCancel;
    ASSERT_EQ(Run(entries), ABORT_CANCEL);
    EXPECT_EQ(extract_state.open_name_written, 0);
    extract_state.open_name = nullptr;
}

TEST_F(EngineOpenName, NotWrittenWhenTheRunStopsInsideIt) {
    // Stopped at the entry's third write: nothing of it is there.
    int polls = 0;
    Script().on_poll = [&] { return ++polls == 3; };
    extract_state.open_name = "setup.exe";
    ASSERT_EQ(Run({{.name = "setup.exe", .data = SampleData(100000), .method = 8}}), ABORT_FATAL);
    EXPECT_FALSE(Exists(Out("setup.exe")));
    EXPECT_EQ(extract_state.open_name_written, 0);
    extract_state.open_name = nullptr;
}

}  // namespace
}  // namespace enginetest
