// `info` on a large finished file: the file is read by position, in pieces,
// never whole.  The file holds a stored entry of 384 MiB of zeros, left as a
// hole in a sparse file, and 20000 small entries after it, whose central
// directory is larger than the window it is read through.  The reader is
// watched twice: every read that InspectFinishedFile and ZipListing make is
// counted, and the growth of the peak resident memory is measured as the
// kernel counts it, for the commands `info`, `test` and `extract` (the
// extractor's engine, which reads the entries' data in its own buffers).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "builder/commands/commands.h"
#include "builder/file_io.h"
#include "builder/finished/finished_file.h"
#include "builder/finished/stub_layout.h"
#include "builder/zip/zip_model.h"
#include "builder_test_support.h"
#include "format/crc32.h"
#include "format/layout.h"

namespace buildertest {
namespace {

using ondrix::ByteSource;
using ondrix::ZipEntry;

constexpr uint64_t kBig = uint64_t{384} << 20;
constexpr size_t kSmallEntries = 20000;

struct LargeFile {
    uint64_t size = 0;
    uint64_t hole_at = 0;  // the big entry's data: kBig bytes never written
};

// The finished file, made with the builder's own records: the head planned
// from the fake stub, the big entry's local header, a hole for its data, the
// small entries, the central directory and the end record; the head is
// completed last, as the streaming writer completes it.
LargeFile WriteLargeFinishedFile(const std::string& path) {
    ondrix::StubSettings settings;
    settings.preamble.info = "large";
    ondrix::FinishedHead head = ondrix::PlanFinishedHead(MakeFakeStub(), settings);
    const ondrix::Zip64Limits limits;
    Bytes central;
    auto entry = [](const std::string& name, uint32_t crc, uint64_t size) {
        ZipEntry e;
        e.name = name;
        e.method = kMethodStored;
        e.version_needed = kVersionPlain;
        e.crc = crc;
        e.uncompressed_size = size;
        return e;
    };
    const ZipEntry big = entry("big.bin", ZerosCrc(kBig), kBig);
    const ondrix::EntryRecord big_record = ondrix::RecordOf(big, kBig, head.archive_offset, limits);
    Bytes first;
    ondrix::AppendLocalHeader(first, big, big_record, limits);
    ondrix::AppendCentralRecord(central, big, big_record, limits);
    LargeFile file;
    file.hole_at = head.archive_offset + first.size();
    const uint64_t tail_at = file.hole_at + kBig;
    Bytes tail;
    uint64_t total = kBig;
    for (size_t i = 0; i < kSmallEntries; ++i) {
        const Bytes data = B("entry " + std::to_string(i));
        const ZipEntry e = entry("small/" + std::to_string(i) + ".txt", Crc(data), data.size());
        const ondrix::EntryRecord record = ondrix::RecordOf(e, data.size(), tail_at + tail.size(), limits);
        ondrix::AppendLocalHeader(tail, e, record, limits);
        AppendBytes(tail, data);
        ondrix::AppendCentralRecord(central, e, record, limits);
        total += data.size();
    }
    const ondrix::Directory directory{kSmallEntries + 1, tail_at + tail.size(), central.size()};
    AppendBytes(tail, central);
    const uint64_t end_record = ondrix::AppendEndRecords(tail, tail_at + tail.size(), directory, {}, limits);
    ondrix::FinishedFile out;
    ondrix::CompleteFinishedHead(head, static_cast<uint32_t>(end_record), total, settings, out);

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    auto put = [&](const Bytes& bytes, uint64_t at) {
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
    };
    put(head.bytes, 0);
    put(first, head.archive_offset);
    put(tail, tail_at);
    ::close(fd);
    file.size = tail_at + tail.size();
    return file;
}

// A file read through, each read counted: the largest, all bytes, and those
// that fall in [watched_at, watched_end).
class CountingSource final : public ByteSource {
public:
    CountingSource(const std::string& path, uint64_t watched_at, uint64_t watched_end)
        : file_(path), watched_at_(watched_at), watched_end_(watched_end) {}
    uint64_t Size() const override { return file_.Size(); }
    void ReadAt(uint64_t at, void* out, size_t count) const override {
        largest = std::max<uint64_t>(largest, count);
        total += count;
        const uint64_t from = std::max(at, watched_at_), to = std::min(at + count, watched_end_);
        if (from < to) watched += to - from;
        file_.ReadAt(at, out, count);
    }
    mutable uint64_t largest = 0, total = 0, watched = 0;

private:
    ondrix::InputFile file_;
    uint64_t watched_at_, watched_end_;
};

class BuilderLargeInfo : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        path_ = (dir_->path / "large.exe").string();
        file_ = WriteLargeFinishedFile(path_);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static ScratchDir* dir_;
    static std::string path_;
    static LargeFile file_;
};
ScratchDir* BuilderLargeInfo::dir_ = nullptr;
std::string BuilderLargeInfo::path_;
LargeFile BuilderLargeInfo::file_;

TEST_F(BuilderLargeInfo, ReadsTheFileInPiecesAndNeverTheEntriesData) {
    ASSERT_EQ(std::filesystem::file_size(path_), file_.size);
    // The hole, less the first and last MiB (a read ahead may touch them).
    const auto source =
        std::make_shared<CountingSource>(path_, file_.hole_at + (1 << 20), file_.hole_at + kBig - (1 << 20));

    const ondrix::FinishedFileReport r = ondrix::InspectFinishedFile(*source);
    EXPECT_TRUE(r.AllChecksPass());
    EXPECT_NE(r.config.stub_crc, 0u);
    EXPECT_EQ(r.entry_count, kSmallEntries + 1);
    EXPECT_EQ(r.preamble, (std::vector<std::string>{"", "", "", "", "large"}));

    const ondrix::ZipListing listing(source, {0, true});
    ASSERT_EQ(listing.Count(), kSmallEntries + 1);
    std::vector<std::string> names;
    uint64_t total = 0;
    listing.ForEach([&](ZipEntry& e) {
        if (names.size() < 2) names.push_back(e.name);
        total += e.uncompressed_size;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "small/0.txt"})) << "in the order of the local headers";
    EXPECT_EQ(total, TotalSize(r.config));

    // Never more than a piece at once, a few MiB in all (the directory,
    // some 1.3 MB, read twice), and nothing of the big entry's data.
    EXPECT_LE(source->largest, uint64_t{1} << 20);
    EXPECT_LT(source->total, uint64_t{16} << 20);
    EXPECT_EQ(source->watched, 0u);
}

// The self-check read in pieces of 1 MiB gives what the extractor's rule
// gives over the whole range at once: the block's signature across two
// pieces, its CRC field across two pieces or partly past the range, the
// field over the header's e_lfanew, from the start and from the section
// table; and no block, or a range too short, fails both alike.
TEST(BuilderSelfCheck, InPiecesItIsTheExtractorsRule) {
    constexpr uint32_t kMiB = 1 << 20;
    const struct {
        const char* what;
        uint32_t block_at;  // 0: no block
        uint32_t length;
    } kCases[] = {
        {"the block in the first piece", 0x400, 3 * kMiB + 5},
        {"the signature across two pieces", kMiB - 4, 2 * kMiB},
        {"the CRC field across two pieces", kMiB - 10, 2 * kMiB + 1},
        {"the signature and the CRC field across the next pieces", 2 * kMiB - 10, 3 * kMiB},
        {"the CRC field across two pieces counted from the section table", kMiB + 0x80 + 248 - 2, 2 * kMiB},
        {"the CRC field partly past the range", 3 * kMiB - 10, 3 * kMiB},
        {"the CRC field over e_lfanew", 50, kMiB + 100},
        {"no block", 0, 2 * kMiB},
        {"a range too short", 0, 7},
    };
    MakeCrcTable();
    for (const auto& c : kCases) {
        for (const uint32_t flags : {0u, uint32_t{OPT_CRC_FROM_SECTIONS}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", flags " << flags);
            Bytes f = Sample(c.length + 100, c.block_at + 3);
            Set32(f, 60, 0x80);
            if (c.block_at != 0) std::memcpy(&f[c.block_at], kStubConfigSignature, sizeof kStubConfigSignature);
            Bytes copy(f.begin(), f.begin() + c.length);
            uint32_t whole = 0, pieces = 0;
            const bool whole_ok = ComputeStubCrc(copy.data(), c.length, flags, kStubConfigSignature, &whole);
            EXPECT_EQ(ondrix::FinishedFileCrc(f, c.length, flags, &pieces), whole_ok);
            EXPECT_EQ(whole_ok, c.block_at != 0);
            EXPECT_EQ(pieces, whole);
        }
    }
}

// The peak resident memory of this process as the kernel counts it, in KiB.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// How much the peak resident memory grows while `run` runs, in KiB, with
// its result: in a child process, whose peak is first brought down to what
// it holds (writing 5 to /proc/self/clear_refs), so that neither this
// process's own peak nor its earlier tests count.  -1 when it cannot be
// measured.
long PeakGrowthKiB(const std::function<int()>& run, int* result) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return -1;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        long measured[2] = {-1, -1};
        const int clear = ::open("/proc/self/clear_refs", O_WRONLY);
        if (clear >= 0 && ::write(clear, "5", 1) == 1) {
            const long before = PeakResidentKiB();
            measured[1] = run();
            const long after = PeakResidentKiB();
            if (before >= 0 && after >= before) measured[0] = after - before;
        }
        (void)!::write(pipe_ends[1], measured, sizeof measured);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    long measured[2] = {-1, -1};
    const bool got = pid > 0 && ::read(pipe_ends[0], measured, sizeof measured) == sizeof measured;
    ::close(pipe_ends[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    if (!got) return -1;
    *result = static_cast<int>(measured[1]);
    return measured[0];
}

// AddressSanitizer keeps freed memory in quarantine, resident, and adds its
// shadow: the peak is measured in the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST_F(BuilderLargeInfo, InfoTestAndExtractTakeFarLessMemoryThanTheFile) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
    // Reading the file whole would take its 384 MiB and more.
    constexpr long kBoundKiB = 64 * 1024;
    static_assert(kBig / 1024 > 4 * kBoundKiB);
    const struct {
        const char* what;
        std::function<int()> run;
    } kCases[] = {
        {"info", [] { return ondrix::RunInfoCommand({path_}); }},
        {"test", [] { return ondrix::RunTestCommand({path_}); }},
        {"extract",
         [] {
             return ondrix::RunExtractCommand({path_, "-d", (dir_->path / "out").string(), "--quiet"});
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int status = -1;
        const long growth = PeakGrowthKiB(c.run, &status);
        ASSERT_GE(growth, 0) << "the peak resident memory cannot be measured here";
        EXPECT_EQ(status, 0);
        EXPECT_LT(growth, kBoundKiB) << "peak resident memory grew by " << growth << " KiB";
        std::printf("ondrix-sfx %s of a %llu-byte file: peak resident memory grew by %ld KiB\n", c.what,
                    static_cast<unsigned long long>(file_.size), growth);
    }
    EXPECT_EQ(std::filesystem::file_size(dir_->path / "out" / "big.bin"), kBig);
    std::filesystem::remove_all(dir_->path / "out");
}

}  // namespace
}  // namespace buildertest
