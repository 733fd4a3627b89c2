// Faults found with real and hostile archives: an abort raised inside the
// decoder, names with leading separators (joined inside the destination, or
// refused), unreachable archive offsets, a disk that fills up behind the
// writes and the time a cut file keeps, who owns the boxes, and memory that
// cannot be had.
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/posix/code_pages.h"
#include "tests/unit/engine_test_support.h"

namespace enginetest {
namespace {

using EngineFaults = EngineTest;

// A raw deflate stream of non-final stored blocks holding `data`: the
// stream never ends, so the decoder asks for more input after the last one.
Bytes UnfinishedStoredStream(const Bytes& data, size_t block) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += block) {
        const size_t n = std::min(block, data.size() - at);
        out.push_back(0x00);  // BFINAL 0, stored
        Append16(out, Size16(n));
        Append16(out, Size16(~n & 0xFFFF));
        out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    }
    return out;
}

TEST_F(EngineFaults, AReadErrorInsideTheDecoderWithAFullWindowEndsTheRun) {
    // The input fails just when the decoder's 32 KiB window is full: on its
    // way out the decoder hands the window over once more, and nothing of it
    // may be written after the error box.  2048 blocks of 16 (or 32) bytes
    // make a stream of whole 2048-byte reads, so the read after the last
    // block is the one that fails; 40000 bytes fail halfway through a window.
    struct Case {
        size_t size;
        size_t block;
    };
    for (const Case& c : {Case{32768, 16}, Case{65536, 32}, Case{40000, 16384}}) {
        const size_t size = c.size;
        ResetScript();
        std::filesystem::remove_all(out_);
        extract_state.bytes_done = 0;
        extract_state.bytes_at_last_update = 0;
        const Bytes stream = UnfinishedStoredStream(SampleData(size, 3), c.block);
        TestEntry e{.name = "cut.bin", .data = SampleData(size, 3), .method = 8};
        Bytes payload = stream;
        payload.resize(stream.size() + 100, 0);  // the header promises more
        e.payload = payload;
        Bytes zip = BuildZip({e}, false);
        zip.resize(30 + e.name.size() + stream.size());
        OpenArchive(zip);
        uint64_t done_at_box = UINT64_MAX;
        Script().on_box = [&](const char*, const char*, unsigned) {
            done_at_box = extract_state.bytes_done;
            return kAnswerOk;
        };
        EXPECT_EQ(RunExtraction(), ABORT_FATAL) << size;
        EXPECT_EQ(OnlyBox(), Formatted(MSG_READ_ERROR, program_state.module_path) + " <2>") << size;
        EXPECT_EQ(LastFailure().reason, MSG_READ_ERROR);
        EXPECT_EQ(LastFailure().read_site, 2);
        EXPECT_EQ(extract_state.bytes_done, done_at_box) << "written after the box, " << size;
        EXPECT_FALSE(Exists(Out("cut.bin"))) << size;
        EXPECT_EQ(done_at_box % 32768, 0u) << "only whole windows before the failure, " << size;
        EXPECT_EQ(extract_state.files_done, 0u) << size;
    }
}

// Runs `check` from a working folder of its own, once with the destination
// given without and once with a final separator.  Nothing may ever appear
// in the working folder or beside the destination.
void RunFromOwnFolder(const std::string& scratch, const std::string& out,
                      const std::function<void(const std::string& destination)>& check) {
    const std::string cwd = scratch + "/cwd";
    std::filesystem::create_directories(cwd);
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    for (const std::string& destination : {out, out + "/"}) {
        SCOPED_TRACE(destination);
        ResetScript();
        std::filesystem::remove_all(out);
        std::snprintf(program_state.destination_folder, sizeof program_state.destination_folder, "%s",
                      destination.c_str());
        check(destination);
    }
    ASSERT_EQ(chdir(before), 0);
    EXPECT_TRUE(std::filesystem::is_empty(cwd));
    for (const auto& item : std::filesystem::directory_iterator(scratch)) {
        const std::string name = item.path().filename();
        EXPECT_TRUE(name == "cwd" || name == "out" || name == "setup.exe") << name;
    }
}

TEST_F(EngineFaults, NamesThatCouldLeaveTheDestinationOrThatWindowsChangesAreRefused) {
    // Absolute and network names point into the scratch folder, so that a
    // failure of this test writes nowhere else.  Names Windows cannot make
    // as given are refused before any folder of theirs is tried, too.
    const std::string inside = scratch_ + "/abs.txt";
    const std::string names[] = {"x/a.txt.",
                                 "x/y /z.txt",
                                 "x/caf\x82 /y.txt",  // "café " in code page 850
                                 "x/y?/z.txt",
                                 "x/" + std::string(256, 'a') + "/z.txt",
                                 "//" + inside.substr(1),
                                 "\\\\" + inside.substr(1),
                                 "/\\" + inside.substr(1),
                                 "\\\\?\\" + inside.substr(1),
                                 "COM\xFB.txt",  // superscript one and two in code page 850
                                 "x/LPT\xFD",
                                 " . /y.txt",
                                 "x/ /y.txt",
                                 "x/. /y.txt"};
    RunFromOwnFolder(scratch_, out_, [&](const std::string&) {
        for (const std::string& name : names) {
            ResetScript();
            std::vector<std::string> made;
            Script().fail_create = [&](const char* path) {
                made.push_back(path);
                return false;
            };
            Script().fail_mkdir = Script().fail_create;
            EXPECT_EQ(Run({{.name = name, .data = ToBytes("evil")}}), ABORT_FATAL) << name;
            // The box names the entry as it is read: in the OEM code page of
            // the system (850 here).
            std::string shown;
            ASSERT_TRUE(CodePageToUtf8(850, name, &shown));
            EXPECT_EQ(OnlyBox(), Formatted(MSG_UNSAFE_NAME, shown.c_str())) << name;
            EXPECT_EQ(LastFailure().reason, MSG_UNSAFE_NAME);
            EXPECT_TRUE(made.empty()) << name << " made " << made.front();
        }
    });
    EXPECT_FALSE(Exists(inside));
}

TEST_F(EngineFaults, NamesWithOneLeadingSeparatorLandInTheDestination) {
    // The separator is dropped where the name joins the folder: "/a.txt"
    // becomes a.txt in it, as other tools extract such names.  An absolute
    // name of the scratch folder lands below the destination too.
    const std::string inside = scratch_ + "/abs.txt";
    struct Case {
        std::string name;
        std::string lands;  // below the destination; a folder when it ends with '/'
    };
    const Case cases[] = {{"/a.txt", "a.txt"},       {"\\b.txt", "b.txt"},      {"/d/e/f.txt", "d/e/f.txt"},
                          {"\\g\\h.txt", "g/h.txt"}, {"/dir/sub/", "dir/sub/"}, {"\\w\\", "w/"},
                          {inside, inside.substr(1)}};
    RunFromOwnFolder(scratch_, out_, [&](const std::string&) {
        std::vector<TestEntry> entries;
        for (const Case& c : cases)
            entries.push_back({.name = c.name, .data = c.lands.ends_with('/') ? Bytes{} : ToBytes(c.name)});
        std::vector<std::string> made;
        Script().fail_create = [&](const char* path) {
            made.push_back(path);
            return false;
        };
        Script().fail_mkdir = Script().fail_create;
        extract_state.files_done = 0;  // zeroed at each Unzip
        ASSERT_EQ(Run(entries), 0) << (Script().boxes.empty() ? "" : Script().boxes[0].text);
        for (const Case& c : cases) {
            if (c.lands.ends_with('/')) {
                EXPECT_TRUE(IsFolder(Out(c.lands))) << c.name;
            } else {
                EXPECT_EQ(ReadFileBytes(Out(c.lands)), ToBytes(c.name)) << c.name;
            }
        }
        // Every path made begins with the destination, never with two
        // separators.
        for (std::string path : made) {
            std::replace(path.begin(), path.end(), '\\', '/');
            EXPECT_EQ(path.rfind(out_, 0), 0u) << path;
            EXPECT_EQ(path.find("//"), std::string::npos) << path;
        }
        EXPECT_EQ(extract_state.files_done, 5u);
    });
    EXPECT_FALSE(Exists(inside));
}

TEST_F(EngineFaults, AnArchiveOffsetPastTheEndIsACutArchive) {
    // Positions are 64-bit: the offset is reached, and nothing lies there.
    for (const uint32_t offset : {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
        ResetScript();
        OpenArchive(BuildZip({{.name = "a.txt", .data = ToBytes("a")}}));
        StubConfig config = ActiveConfig();
        config.archive_offset = offset;
        SetActiveConfigForTesting(config);
        EXPECT_EQ(RunExtraction(), ABORT_FATAL) << std::hex << offset;
        EXPECT_EQ(LastFailure().reason, MSG_READ_ERROR);
        EXPECT_EQ(LastFailure().read_site, READ_SITE_SIGNATURE);
    }
}

TEST_F(EngineFaults, ASeekBeyondThePositionsNeverCountsAsArrived) {
    // From 2^63 on no position reaches an offset, and the seek's error
    // value (-1) never counts as having arrived at one.
    OpenArchive(BuildZip({}));
    const FileHandle file = extract_state.archive_file;
    for (const uint64_t offset : {uint64_t{1} << 63, UINT64_MAX, UINT64_MAX - 1}) {
        EXPECT_FALSE(SeekExactly(file, offset)) << std::hex << offset;
    }
    EXPECT_TRUE(SeekExactly(file, uint64_t{5} << 30));
    EXPECT_EQ(PlatformSeek(file, 0, kSeekCur), int64_t{5} << 30);
    EXPECT_EQ(PlatformSeek(file, INT64_MAX, kSeekCur), kIoError);
    EXPECT_EQ(PlatformSeek(file, -1, kSeekSet), kIoError);
}

TEST_F(EngineFaults, ADiskThatFillsBehindTheWritesStopsAtThatFile) {
    // Each file is held back and written out at its close; the second one
    // does not fit.  Nothing after it may be created.
    Script().disk_room = 15000;
    EXPECT_EQ(Run({{.name = "a.bin", .data = SampleData(10000, 1)},
                   {.name = "b.bin", .data = SampleData(10000, 2), .method = 8},
                   {.name = "c.bin", .data = SampleData(10000, 3)}}),
              ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), Formatted(MSG_WRITE_ERROR, EnginePath("b.bin").c_str()));
    EXPECT_EQ(LastFailure().reason, MSG_WRITE_ERROR);
    EXPECT_EQ(ReadFileBytes(Out("a.bin")), SampleData(10000, 1));
    EXPECT_FALSE(Exists(Out("c.bin")));
}

TEST_F(EngineFaults, AFileWhoseWritingFailedIsNeverLeft) {
    // Only a file written whole is put in place, with the entry's date: one
    // cut by a full disk is not left, whether the failure came at a write or
    // only when the held-back bytes went out at the close.
    struct Case {
        const char* where;
        int64_t write_budget;
        int64_t disk_room;
    };
    const TestEntry whole{.name = "whole.bin", .data = SampleData(3000, 1)};
    const TestEntry cut{.name = "cut.bin", .data = SampleData(10000, 2), .method = 8};
    struct tm entry_time = {};
    entry_time.tm_year = 125;  // the entries' 2025-04-12 13:26:52
    entry_time.tm_mon = 3;
    entry_time.tm_mday = 12;
    entry_time.tm_hour = 13;
    entry_time.tm_min = 26;
    entry_time.tm_sec = 52;
    entry_time.tm_isdst = -1;
    const time_t stamped = mktime(&entry_time);
    auto modified = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : time_t{-1};
    };
    for (const Case& c : {Case{"at a write", 3000 + 4096, -1}, Case{"at the close", -1, 3000 + 4096}}) {
        SCOPED_TRACE(c.where);
        ResetScript();
        std::filesystem::remove_all(out_);
        Script().write_budget = c.write_budget;
        Script().disk_room = c.disk_room;
        EXPECT_EQ(Run({whole, cut}), ABORT_FATAL);
        EXPECT_EQ(OnlyBox(), Formatted(MSG_WRITE_ERROR, EnginePath("cut.bin").c_str()));
        EXPECT_EQ(modified(Out("whole.bin")), stamped);
        EXPECT_FALSE(Exists(Out("cut.bin")));
        EXPECT_EQ(extract_state.output_file, kNoFile);
    }
}

TEST_F(EngineFaults, BoxesOfARunAreOwnedByTheMainDialog) {
    int dialog = 0;
    program_state.main_window = &dialog;
    std::filesystem::create_directories(out_);
    WriteFileBytes(Out("old.txt"), ToBytes("old"));
    extract_state.overwrite_all = 0;
    Script().on_box = [](const char*, const char*, unsigned style) {
        return (style & 0xF) == kBoxYesNoCancel ? kAnswerYes : kAnswerOk;
    };
    EXPECT_EQ(Run({{.name = "old.txt", .data = ToBytes("new")}, {.name = "bad.txt", .data = ToBytes("x"), .crc = 1}}),
              ABORT_FATAL);
    ASSERT_EQ(Script().boxes.size(), 2u);
    EXPECT_EQ(Script().boxes[0].style & 0xF, kBoxYesNoCancel);
    EXPECT_EQ(Script().boxes[1].style, kBoxOk | kBoxIconError);
    for (const ShownBox& box : Script().boxes) EXPECT_EQ(box.owner, &dialog) << box.text;
    program_state.main_window = nullptr;
}

TEST_F(EngineFaults, DecoderMemoryThatCannotBeHadEndsTheRunInOrder) {
    // The first allocation of the run is the decoder's state.
    Script().fail_allocation = 1;
    EXPECT_EQ(Run({{.name = "d.bin", .data = SampleData(5000), .method = 8}}), ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), kNotEnoughMemoryText);
    EXPECT_EQ(LastFailure().reason, FAILURE_NO_MEMORY);
    EXPECT_EQ(extract_state.output_file, kNoFile);
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

TEST_F(EngineFaults, ACheckingRunFailsWhereARealRunFails) {
    // `ondrix-sfx test` writes nothing, yet must not pass an archive that a
    // real run cannot finish: a file where a folder is needed, or a folder
    // or file where a file already is.
    struct Case {
        std::vector<std::string> names;
        bool finishes;
    } const cases[] = {
        {{"a", "a/b"}, false},        {{"a/b", "a"}, false},
        {{"d/", "d"}, false},         {{"a", "a/"}, true},         // a folder entry over a file makes nothing
        {{"a/b", "a/c", "a/"}, true}, {{"x.txt", "x.txt"}, true},  // the same file twice is overwritten
    };
    for (const bool checking : {false, true}) {
        for (const Case& c : cases) {
            ResetScript();
            std::filesystem::remove_all(out_);
            Script().discard_output = checking;
            std::vector<TestEntry> entries;
            for (const std::string& name : c.names) entries.push_back({.name = name, .data = ToBytes(name)});
            std::string what = checking ? "checking:" : "writing:";
            for (const std::string& name : c.names) what += " " + name;
            EXPECT_EQ(Run(entries), c.finishes ? 0 : ABORT_FATAL) << what;
        }
    }
    // Names the way Windows compares them: case and trailing dots and blanks.
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"A", "a/b"}, {"dir./x", "DIR"}, {"f ", "f/g"}}) {
        ResetScript();
        Script().discard_output = true;
        std::vector<TestEntry> entries;
        for (const std::string& name : names) entries.push_back({.name = name, .data = ToBytes("x")});
        EXPECT_EQ(Run(entries), ABORT_FATAL) << names[0] << " " << names[1];
    }
}

}  // namespace
}  // namespace enginetest
