// Extraction of whole archives: contents, time stamps and counters, across
// the block and window boundaries, for stored, deflated and encrypted
// entries.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/unit/engine_test_support.h"

namespace enginetest {
namespace {

// A file's modification time in local time, as "YYYY-MM-DD hh:mm:ss"; empty
// when the file is missing.
std::string LocalModificationTime(const std::string& path) {
    struct stat st;
    // stat fails for a missing path, and the caller then gets an empty string to compare.
    if (::stat(path.c_str(), &st) != 0) return {};
    struct tm local {};
    // The conversion uses the process's local time zone. The expected strings in these tests are
    // therefore local times, not UTC.
    localtime_r(&st.st_mtime, &local);
    char text[80];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

struct RoundTripCase {
    size_t size;
    uint16_t method;
    bool encrypted;
};

class EngineRoundTrip : public EngineTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(EngineRoundTrip, ExtractsByteForByteWithTimeStampAndCounters) {
    const RoundTripCase c = GetParam();
    // Seeding with the size gives each size its own contents.
    const Bytes data = SampleData(c.size, static_cast<uint32_t>(c.size));
    TestEntry entry{.name = "dir/sub/file.bin", .data = data, .method = c.method};
    if (c.encrypted) {
        extract_state.password = const_cast<char*>("secret");
        entry.password = "secret";
    }
    // A second, stored entry checks that the walk finds the next record after the first entry, at
    // every size.
    const TestEntry second{.name = "after.txt", .data = ToBytes("next entry"), .method = 0};
    ASSERT_EQ(Run({entry, second}), 0) << (Script().boxes.empty() ? "" : Script().boxes[0].text);
    // A successful run shows no message box at all.
    EXPECT_TRUE(Script().boxes.empty());
    EXPECT_EQ(ReadFileBytes(Out("dir/sub/file.bin")), data);
    EXPECT_EQ(ReadFileBytes(Out("after.txt")), ToBytes("next entry"));
    EXPECT_EQ(extract_state.files_done, 2u);
    // Only full 2048-byte blocks count; each entry's last block does not.
    EXPECT_EQ(extract_state.bytes_done, c.size / 2048 * 2048);
    // The running flag is back to 0 once the run ends.
    EXPECT_EQ(extract_state.running, 0);

    // The expected stamp is the same for every case. The time written does not depend on size,
    // method or encryption.
    EXPECT_EQ(LocalModificationTime(Out("dir/sub/file.bin")), "2025-04-12 13:26:52");
    extract_state.password = nullptr;
}

TEST_P(EngineRoundTrip, ADamagedEntryAndAFullDiskAreCaughtAtEverySize) {
    const RoundTripCase c = GetParam();
    const Bytes data = SampleData(c.size, static_cast<uint32_t>(c.size) + 1);
    TestEntry entry{.name = "file.bin", .data = data, .method = c.method};
    if (c.encrypted) {
        extract_state.password = const_cast<char*>("secret");
        entry.password = "secret";
    }
    const TestEntry after{.name = "after.txt", .data = ToBytes("after")};
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));

    // The stored CRC of another content: message 30, whatever the size.
    entry.crc = crc ^ 0x10u;
    // The run stops at the damaged entry, so after.txt is never made.
    ASSERT_EQ(Run({entry, after}), ABORT_FATAL);
    // The message carries the file's path, then the CRC of what was written, then the stored one.
    EXPECT_EQ(OnlyBox(), Formatted(MSG_BAD_CRC, EnginePath("file.bin").c_str(), static_cast<unsigned long>(crc),
                                   static_cast<unsigned long>(crc ^ 0x10u)));
    EXPECT_FALSE(Exists(Out("after.txt")));

    // A disk that fills in the middle of the file: message 35 for it, and
    // nothing after it.
    if (c.size > 0) {
        ResetScript();
        std::filesystem::remove_all(out_);
        // The stored CRC is left for the archive builder to fill in, so that only the disk fails
        // this time.
        entry.crc.reset();
        Script().disk_room = static_cast<int64_t>(c.size / 2);
        ASSERT_EQ(Run({entry, after}), ABORT_FATAL);
        EXPECT_EQ(OnlyBox(), Formatted(MSG_WRITE_ERROR, EnginePath("file.bin").c_str()));
        EXPECT_FALSE(Exists(Out("after.txt")));
    }
    extract_state.password = nullptr;
}

// 14 sizes × 2 methods × 2 encryption settings gives 56 cases.
std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> cases;
    // Around the output block (2048), the decoder's input block (12288) and
    // the window (32768), in which a stored entry is read.
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{5000}, size_t{32767}, size_t{32768},
          size_t{32769}, size_t{100000}, size_t{12287}, size_t{12288}, size_t{12289}, size_t{600000}}) {
        // Method 0 is stored and method 8 is deflated.
        for (uint16_t method : {uint16_t{0}, uint16_t{8}}) {
            for (bool encrypted : {false, true}) cases.push_back({size, method, encrypted});
        }
    }
    return cases;
}

// Each case is named from its size, method and encryption, for example 5000_deflated_encrypted, so
// every name is unique.
INSTANTIATE_TEST_SUITE_P(Sizes, EngineRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param_info) {
                             const RoundTripCase& c = param_info.param;
                             return std::to_string(c.size) + (c.method ? "_deflated" : "_stored") +
                                    (c.encrypted ? "_encrypted" : "");
                         });

using EngineExtract = EngineTest;

TEST_F(EngineExtract, SeveralRunsInOneProcessGiveTheSameResult) {
    const std::vector<TestEntry> entries = {{.name = "a.txt", .data = SampleData(3000), .method = 8},
                                            {.name = "b/c.txt", .data = SampleData(40000, 3), .method = 8}};
    // The archive is opened once and extracted three times, which shows that no state left by one
    // run changes the next.
    OpenArchive(BuildZip(entries));
    for (int run = 0; run < 3; ++run) {
        // The counters are zeroed by the test, so each run's counts are checked on their own.
        extract_state.files_done = 0;
        extract_state.bytes_done = 0;
        ASSERT_EQ(RunExtraction(), 0);
        EXPECT_EQ(extract_state.files_done, 2u);
        EXPECT_EQ(ReadFileBytes(Out("b/c.txt")), SampleData(40000, 3));
    }
}

TEST_F(EngineExtract, HeapStaysFixedWhateverTheArchive) {
    std::vector<TestEntry> entries;
    // 40 deflated entries of 50000 bytes each. A heap that grew per entry or per byte would show
    // here.
    for (uint32_t i = 0; i < 40; ++i) {
        entries.push_back({.name = "f" + std::to_string(i) + ".bin", .data = SampleData(50000, i), .method = 8});
    }
    OpenArchive(BuildZip(entries));
    const int64_t before = PlatformBytesAllocated();
    // The peak is measured from this point, so only the extraction's own allocations count.
    ResetAllocationPeak();
    ASSERT_EQ(RunExtraction(), 0);
    // Only the decoder's state comes and goes, a few KiB per entry, never
    // more than one at a time.
    EXPECT_LT(PlatformPeakBytesAllocated() - before, 12 * 1024);
    // Back to the starting total: nothing the run allocated is left behind.
    EXPECT_EQ(PlatformBytesAllocated(), before);
}

TEST_F(EngineExtract, BadCrcNamesTheFileAndBothValuesAndLeavesNoFile) {
    const Bytes hello = ToBytes("hello, world");
    const Bytes abcde = ToBytes("abcde");
    struct Case {
        const char* what;
        TestEntry entry;
        uint32_t found;     // the CRC of what was written
        uint32_t expected;  // the entry's
    };
    const Case cases[] = {
        {"wrong CRC", {.name = "x.txt", .data = hello, .method = 8, .crc = 0x12345678u}, Crc(hello), 0x12345678u},
        // No data is read for an empty entry, whatever the method says: the
        // empty output's CRC (0) is checked against the stored one.
        {"empty, stored", {.name = "e0.txt", .method = kMethodStored, .crc = 1u, .payload = Bytes{}}, 0, 1},
        {"empty, deflated", {.name = "e8.txt", .method = kMethodDeflated, .crc = 1u, .payload = Bytes{}}, 0, 1},
        {"empty, method 6", {.name = "e6.txt", .method = 6, .crc = 1u, .payload = Bytes{}}, 0, 1},
        // Malformed streams end the decoding with nothing written.
        {"stored block with a wrong complement",
         {.name = "bad.bin",
          .data = abcde,
          .method = 8,
          .payload = Bytes{0x01, 0x05, 0x00, 0x05, 0x00, 'a', 'b', 'c', 'd', 'e'}},
         0,
         Crc(abcde)},
        {"block type 3", {.name = "bad.bin", .data = abcde, .method = 8, .payload = Bytes{0x07, 0x00}}, 0, Crc(abcde)},
    };
    // Each case starts from a clean script and no destination folder, so the checks on the boxes
    // and on out_ see that case alone.
    for (const Case& c : cases) {
        ResetScript();
        std::filesystem::remove_all(out_);
        ASSERT_EQ(Run({c.entry}), ABORT_FATAL) << c.what;
        // The expected text is built with the same message format and arguments that the engine is
        // expected to use.
        char expected[600];
        std::snprintf(expected, sizeof expected, GetMessageText(MSG_BAD_CRC), EnginePath(c.entry.name).c_str(),
                      static_cast<unsigned long>(c.found), static_cast<unsigned long>(c.expected));
        EXPECT_EQ(OnlyBox(), expected) << c.what;
        // The box offers OK only and shows the error icon.
        EXPECT_EQ(Script().boxes[0].style, kBoxOk | kBoxIconError) << c.what;
        EXPECT_EQ(Script().boxes[0].title, "Ondrix Self-Extractor") << c.what;
        // A damaged file is never left looking like a good one; nor is the
        // destination, made for it alone.
        EXPECT_FALSE(Exists(out_)) << c.what;
    }
}

TEST_F(EngineExtract, UnsupportedMethodLeavesNoFile) {
    // Method 6 is one the engine does not decode.
    TestEntry entry{.name = "m6.bin", .data = ToBytes("imploded?"), .method = 6};
    ASSERT_EQ(Run({entry}), ABORT_FATAL);
    // This message takes no file name.
    EXPECT_EQ(OnlyBox(), "Unsupported compression method");
    EXPECT_FALSE(Exists(Out("m6.bin")));
}

TEST_F(EngineExtract, DiskFullReportsTheWriteErrorAndLeavesNothingOfTheFile) {
    struct Case {
        const char* what;
        int64_t write_budget;
        size_t size;
        uint16_t method;
    };
    // A budget of 3000 bytes runs out inside the 10000-byte deflated entry. A budget of 2048 lets
    // the first block of the 2100-byte stored entry through, then fails on its last 52 bytes.
    for (const Case& c : {Case{"inside a deflated entry", 3000, 10000, 8}, Case{"at the last block", 2048, 2100, 0}}) {
        ResetScript();
        std::filesystem::remove_all(out_);
        Script().write_budget = c.write_budget;
        ASSERT_EQ(Run({{.name = "big.bin", .data = SampleData(c.size), .method = c.method}}), ABORT_FATAL) << c.what;
        EXPECT_EQ(OnlyBox(), Formatted(MSG_WRITE_ERROR, EnginePath("big.bin").c_str())) << c.what;
        EXPECT_FALSE(Exists(Out("big.bin"))) << c.what;
    }
}

TEST_F(EngineExtract, FileThatCannotBeCreated) {
    // Creation fails only for a path containing "locked".
    Script().fail_create = [](const char* path) { return std::string(path).find("locked") != std::string::npos; };
    ASSERT_EQ(Run({{.name = "ok.txt", .data = ToBytes("1")}, {.name = "locked.txt", .data = ToBytes("2")}}),
              ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), Formatted(MSG_CANT_CREATE, EnginePath("locked.txt").c_str()));
    // ok.txt comes first and is finished before the failure, so it alone is counted.
    EXPECT_EQ(extract_state.files_done, 1u);
}

TEST_F(EngineExtract, FolderInTheWayOfAFile) {
    // A folder already holds the name the file needs, so the file cannot be created.
    std::filesystem::create_directories(Out("clash"));
    ASSERT_EQ(Run({{.name = "clash", .data = ToBytes("x")}}), ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), Formatted(MSG_CANT_CREATE, EnginePath("clash").c_str()));
}

TEST_F(EngineExtract, DataDescriptorIsSkippedAndTheHeaderValuesUsed) {
    extract_state.password = const_cast<char*>("pw");
    // d1 is deflated, d2 is stored and encrypted with "pw", and d3/ is a folder, all with a
    // descriptor. d4 follows without one, which checks that the walk steps over each descriptor.
    const std::vector<TestEntry> entries = {
        {.name = "d1.txt", .data = SampleData(5000), .method = 8, .descriptor = true},
        {.name = "d2.txt",
         .data = SampleData(300, 2),
         .method = 0,
         .password = "pw",
         .descriptor = true,
         .mod_time = 0x1234},
        {.name = "d3/", .descriptor = true},
        {.name = "d4.txt", .data = ToBytes("tail")}};
    ASSERT_EQ(Run(entries), 0) << (Script().boxes.empty() ? "" : Script().boxes[0].text);
    EXPECT_EQ(ReadFileBytes(Out("d1.txt")), SampleData(5000));
    EXPECT_EQ(ReadFileBytes(Out("d2.txt")), SampleData(300, 2));
    EXPECT_TRUE(IsFolder(Out("d3")));
    EXPECT_EQ(ReadFileBytes(Out("d4.txt")), ToBytes("tail"));
    extract_state.password = nullptr;
}

TEST_F(EngineExtract, DeflateStreamShorterThanItsEntryIsFollowedByTheNextRecord) {
    const Bytes data = SampleData(6000);
    Bytes payload = RawDeflate(data);
    // The bytes are added after a complete stream but inside the entry's compressed size. The
    // decoder stops before reaching them.
    const Bytes junk = ToBytes("PK\x05\x06 trailing bytes that are not a record");
    AppendBytes(payload, junk);
    const std::vector<TestEntry> entries = {{.name = "short.bin", .data = data, .method = 8, .payload = payload},
                                            {.name = "next.txt", .data = ToBytes("still here")}};
    // next.txt is found only if the walk moves by the entry's compressed size, not by where the
    // decoder stopped.
    ASSERT_EQ(Run(entries), 0) << (Script().boxes.empty() ? "" : Script().boxes[0].text);
    EXPECT_EQ(ReadFileBytes(Out("short.bin")), data);
    EXPECT_EQ(ReadFileBytes(Out("next.txt")), ToBytes("still here"));
}

TEST_F(EngineExtract, DeflateStreamCutShortEndsInTheCrcMessage) {
    const Bytes data = SampleData(70000);
    Bytes payload = RawDeflate(data);
    // Half a stream of 70000 bytes: the decoder fails partway through.
    payload.resize(payload.size() / 2);
    ASSERT_EQ(Run({{.name = "cut.bin", .data = data, .method = 8, .payload = payload}}), ABORT_FATAL);
    EXPECT_NE(OnlyBox().find("Bad CRC"), std::string::npos);
    // Whole output blocks of what was decoded went to the file; the last
    // partial window of a broken stream did not.
    const Bytes written = ReadFileBytes(Out("cut.bin"));
    EXPECT_LT(written.size(), data.size());
    // Only whole 2048-byte output blocks reached the file, and they are the true start of the
    // data.
    EXPECT_EQ(written.size() % 2048, 0u);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin()));
}

TEST_F(EngineExtract, DosTimeIsForcedIntoRange) {
    struct Case {
        uint16_t in;
        uint16_t out;
    };
    // In DOS time, hour is bits 11–15, minute bits 5–10 and seconds/2 bits 0–4. 0xFFFF (31:63:62)
    // becomes 0xBF7D (23:59:58). 0xC000 (hour 24) becomes 0xB800. 0x07E0 (minute 63) becomes
    // 0x0760. 0x001E (60 s) becomes 0x001D. 0x6B5A (13:26:52) is kept.
    for (const Case& c : {Case{0xFFFF, 0xBF7D}, Case{0x0000, 0x0000}, Case{0xC000, 0xB800}, Case{0x07E0, 0x0760},
                          Case{0x001E, 0x001D}, Case{0x6B5A, 0x6B5A}}) {
        EXPECT_EQ(ClampDosTime(c.in), c.out) << std::hex << c.in;
    }
    // In DOS dates, year from 1980 is bits 9–15, month bits 5–8 and day bits 0–4. 0x0000 becomes
    // January 1. 0xFFFF keeps its year with month 12, day 31. 0x5A80 (2025-04-00) gets day 1.
    // 0x5A1F (month 0) gets month 1. 0x5BBF (month 13) gets month 12. 0x5A8C is kept.
    for (const Case& c : {Case{0x0000, 0x0021}, Case{0xFFFF, 0xFF9F}, Case{0x5A80, 0x5A81}, Case{0x5A1F, 0x5A3F},
                          Case{0x5BBF, 0x5B9F}, Case{0x5A8C, 0x5A8C}}) {
        EXPECT_EQ(ClampDosDate(c.in), c.out) << std::hex << c.in;
    }
    // Applied to the file: 24:63:62 on 2025-13-00 becomes 23:59:58 on 2025-12-01.
    ASSERT_EQ(Run({{.name = "t.txt", .data = ToBytes("t"), .mod_time = 0xC7FF, .mod_date = 0x5BA0}}), 0);
    EXPECT_EQ(LocalModificationTime(Out("t.txt")), "2025-12-01 23:59:58");
}

TEST_F(EngineExtract, StatusTextNamesEachFileAsItStarts) {
    std::vector<std::string> status;
    Script().on_status = [&](const char* text) { status.push_back(text); };
    // The empty entry gets no status line. Only the file's own name is shown, without its folders.
    ASSERT_EQ(Run({{.name = "a/b/one.txt", .data = ToBytes("1")},
                   {.name = "empty.txt"},
                   {.name = "two.bin", .data = SampleData(100), .method = 8}}),
              0);
    EXPECT_EQ(status, (std::vector<std::string>{"Unzipping one.txt", "Unzipping two.bin"}));
    // A second run reports the same.
    status.clear();
    // RunExtraction repeats the run on the archive already open.
    ASSERT_EQ(RunExtraction(), ABORT_NONE);
    EXPECT_EQ(status, (std::vector<std::string>{"Unzipping one.txt", "Unzipping two.bin"}));
    char text[kUnzippingTextRoom];
    // The text left after the run names the last file started.
    FormatUnzippingText(text);
    EXPECT_STREQ(text, "Unzipping two.bin");
}

TEST_F(EngineExtract, MeterMovesEvery64KiBOfOutput) {
    std::vector<unsigned> positions;
    Script().on_meter = [&](unsigned percent) { positions.push_back(percent); };
    // The total given for the meter is 200000 bytes.
    OpenArchive(BuildZip({{.name = "m.bin", .data = SampleData(200000), .method = 8}}), 200000);
    ASSERT_EQ(RunExtraction(), 0);
    // 65536, 131072 and 196608 bytes: 32, 65 and 98 percent.
    EXPECT_EQ(positions, (std::vector<unsigned>{32, 65, 98}));
    // 50000000 done of 100000000 in total gives 50.
    extract_state.bytes_done = 50000000;
    OpenArchive(BuildZip({}), 100000000);
    EXPECT_EQ(ProgressPercent(), 50u);
}

TEST_F(EngineExtract, PercentIsRoundedDownForEveryByteCount) {
    // Below 4 GiB exactly; from 4 GiB on at most one below, and 100 only
    // once the total is reached (a total that is wrong gives no more).
    struct Case {
        uint64_t done, total;
    };
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    const Case cases[] = {
        {0, 1},
        {1, 3},
        {2, 3},
        {65536, 200000},
        {199999, 200000},
        {200000, 200000},
        {0xFFFFFFFE, 0xFFFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFF},
        {0x80000001, 0xFFFFFFFF},
        {3000000000u, 4000000000u},
        {5, 3},
        {0, 0},
        {0, 4 * kGiB},
        {2 * kGiB, 4 * kGiB},
        {4 * kGiB - 1, 4 * kGiB},
        {5 * kGiB - 1, 5 * kGiB},
        {5 * kGiB - 1, 5 * kGiB + 1},
        {5 * kGiB, 5 * kGiB + 1},
        {3 * kGiB, 7 * kGiB + 12345},
        {100 * kGiB, 300 * kGiB},
        {0xFFFFFFFFu, 0x100000000u},
        {UINT64_MAX - 1, UINT64_MAX},
        {UINT64_MAX / 3, UINT64_MAX},
        {UINT64_MAX, UINT64_MAX},
        {7 * kGiB, 6 * kGiB},
    };
    for (const Case& c : cases) {
        OpenArchive(BuildZip({}), c.total);
        extract_state.bytes_done = c.done;
        const unsigned percent = ProgressPercent();
        // The exact value comes from 128-bit arithmetic, so the product cannot overflow. Any count
        // at or past the total, {0, 0} and {7 GiB, 6 GiB} included, counts as 100.
        const unsigned exact =
            c.done >= c.total ? 100u : static_cast<unsigned>(static_cast<unsigned __int128>(c.done) * 100 / c.total);
        // Totals of 4 GiB or more may land one below the exact value, as the comment above allows.
        if (c.total >> 32) {
            EXPECT_LE(percent, exact) << c.done << " of " << c.total;
            EXPECT_GE(percent + 1, exact) << c.done << " of " << c.total;
            EXPECT_EQ(percent == 100, c.done >= c.total) << c.done << " of " << c.total;
        } else {
            EXPECT_EQ(percent, exact) << c.done << " of " << c.total;
        }
    }
}

struct OverwriteCase {
    int answer;
    int expected_run;
    const char* expected_content;
    uint32_t files;
};

class EngineOverwrite : public EngineTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(EngineOverwrite, AsksForAnExistingFileAndFollowsTheAnswer) {
    const OverwriteCase c = GetParam();
    std::filesystem::create_directories(out_);
    WriteFileBytes(Out("exists.txt"), ToBytes("old"));
    extract_state.overwrite_all = 0;
    // Only the No case has an encrypted entry, and its data is skipped. So this password is never
    // checked.
    extract_state.password = const_cast<char*>("wrong password, never tested");
    Script().on_box = [&](const char*, const char*, unsigned style) {
        // Only the Yes/No/Cancel box gets the case's answer. Any other box gets SafeAnswer, and
        // the check at 550 shows none appears.
        return (style & 0xF) == kBoxYesNoCancel ? c.answer : SafeAnswer(style);
    };
    const std::vector<TestEntry> entries = {
        {.name = "exists.txt", .data = ToBytes("new"), .method = 8, .password = c.answer == kAnswerNo ? "secret" : ""},
        {.name = "fresh.txt", .data = ToBytes("fresh")}};
    // Yes and No let the run finish with 0. Cancel ends it with ABORT_CANCEL.
    ASSERT_EQ(Run(entries), c.expected_run);
    ASSERT_GE(Script().boxes.size(), 1u);
    EXPECT_EQ(Script().boxes[0].text, Formatted(MSG_OVERWRITE_QUESTION, EnginePath("exists.txt").c_str()));
    EXPECT_EQ(Script().boxes[0].style, static_cast<unsigned>(kBoxYesNoCancel));
    EXPECT_EQ(Script().boxes.size(), 1u);
    EXPECT_EQ(ReadFileBytes(Out("exists.txt")), ToBytes(c.expected_content));
    EXPECT_EQ(extract_state.files_done, c.files);
    // Cancel stops the run before fresh.txt; Yes and No both reach it.
    EXPECT_EQ(Exists(Out("fresh.txt")), c.files > 0);
    extract_state.password = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Answers, EngineOverwrite,
                         ::testing::Values(OverwriteCase{kAnswerYes, 0, "new", 2},
                                           // No skips the (encrypted) data without testing a password.
                                           OverwriteCase{kAnswerNo, 0, "old", 1},
                                           OverwriteCase{kAnswerCancel, ABORT_CANCEL, "old", 0}),
                         [](const ::testing::TestParamInfo<OverwriteCase>& param_info) {
                             return param_info.param.answer == kAnswerYes  ? "Yes"
                                    : param_info.param.answer == kAnswerNo ? "No"
                                                                           : "Cancel";
                         });

TEST_F(EngineExtract, AbortDuringTheThirdEntryLeavesNothingOfItAndNoMemory) {
    int polls = 0;
    // Two small entries take one poll each; the third is stopped at its
    // third write, each a full window of the decoder.
    Script().on_poll = [&] { return ++polls == 5; };
    const std::vector<TestEntry> entries = {{.name = "one.txt", .data = ToBytes("1")},
                                            {.name = "two.txt", .data = ToBytes("2")},
                                            {.name = "three.bin", .data = SampleData(100000), .method = 8},
                                            {.name = "four.txt", .data = ToBytes("4")}};
    ASSERT_EQ(Run(entries), ABORT_FATAL);
    EXPECT_TRUE(Script().boxes.empty());
    // The output file is closed after the abort.
    EXPECT_EQ(extract_state.output_file, kNoFile);
    EXPECT_EQ(ReadFileBytes(Out("one.txt")), ToBytes("1"));
    EXPECT_FALSE(Exists(Out("three.bin")));
    EXPECT_FALSE(Exists(Out("four.txt")));
    EXPECT_EQ(extract_state.files_done, 2u);
    EXPECT_EQ(extract_state.running, 0);
    // The wait cursor is back to its count before the run.
    EXPECT_EQ(Script().wait_cursor, 0);
    // TearDown checks that the decoder left nothing allocated.
}

TEST_F(EngineExtract, PollsFollowTheClockAndEachEntrysLastBlock) {
    // 100,000 stored bytes are read and written in three whole windows,
    // then 1,696 bytes, a last partial block; the 64 KiB file has no
    // partial last block.
    const std::vector<TestEntry> entries = {{.name = "big.bin", .data = SampleData(100000)},
                                            {.name = "even.bin", .data = SampleData(65536)},
                                            {.name = "a.txt", .data = ToBytes("a")},
                                            {.name = "b.txt", .data = ToBytes("b")}};
    struct Case {
        const char* what;
        // Each reading of the scripted clock advances by this step.
        uint32_t tick_step;  // milliseconds between two readings of the clock
        int polls;
    } const cases[] = {
        {"a clock that hardly moves: the last blocks only", 1, 3},
        {"a slow run: after every write", 32, 4 + 2 + 1 + 1},
    };
    for (const Case& c : cases) {
        ResetScript();
        std::filesystem::remove_all(out_);
        Script().tick_step = c.tick_step;
        int polls = 0;
        Script().on_poll = [&] {
            ++polls;
            return false;
        };
        ASSERT_EQ(Run(entries), 0) << c.what;
        EXPECT_EQ(polls, c.polls) << c.what;
        for (const TestEntry& e : entries) EXPECT_EQ(ReadFileBytes(Out(e.name)), e.data) << c.what;
    }
}

TEST_F(EngineExtract, FoldersAreLookedAtFromTheDeepestAndTheLastOneIsRemembered) {
    std::vector<TestEntry> entries;
    for (int i = 0; i < 10; ++i) entries.push_back({.name = "a/b/f" + std::to_string(i), .data = ToBytes("x")});
    entries.push_back({.name = "a/c/g", .data = ToBytes("y")});
    // The first run: the deepest folder, then each one from the top (the
    // destination's own folders, then a and a/b, made); the other files of
    // a/b go where the last one went; a/c is looked at, then everything
    // from the top again.
    const int destination_depth = static_cast<int>(std::count(out_.begin(), out_.end(), '/'));
    ASSERT_EQ(Run(entries), 0);
    // Each of the two folders costs 1 + destination_depth + 2 looks on the first run.
    EXPECT_EQ(Script().lookups, 2 * (1 + destination_depth + 2));
    // Again, with every folder there: one look for each folder.
    ResetScript();
    ASSERT_EQ(Run(entries), 0);
    // With every folder there, each of a/b and a/c is found at its first, deepest look.
    EXPECT_EQ(Script().lookups, 2);
    for (const TestEntry& e : entries) EXPECT_EQ(ReadFileBytes(Out(e.name)), e.data) << e.name;
}

TEST_F(EngineExtract, AbortAtTheLastBlockOfAStoredEntry) {
    // Every poll asks to stop. The first comes at the 100-byte last block of s.bin, so neither
    // file is left.
    Script().on_poll = [] { return true; };
    ASSERT_EQ(Run({{.name = "s.bin", .data = SampleData(100)}, {.name = "t.bin", .data = SampleData(5)}}), ABORT_FATAL);
    EXPECT_FALSE(Exists(Out("s.bin")));
    EXPECT_FALSE(Exists(Out("t.bin")));
}

}  // namespace
}  // namespace enginetest
