// ZIP64 archives: sizes and offsets in 64 bits from the records' ZIP64
// extra fields, the ZIP64 end record and its locator, data descriptors with
// 64-bit sizes, entry counts past 65,535, the records that claim ZIP64
// values they do not give, and an entry past 4 GiB.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "builder/zip/zip_model.h"
#include "tests/unit/engine_test_support.h"

namespace enginetest {
namespace {

using EngineZip64 = EngineTest;

std::string FirstBox() { return Script().boxes.empty() ? std::string() : Script().boxes[0].text; }

size_t Find(const Bytes& zip, uint32_t signature, size_t from = 0) {
    for (size_t at = from; at + 4 <= zip.size(); ++at) {
        if (Get32(zip, at) == signature) return at;
    }
    return zip.size();
}

// An extra block that is no ZIP64 field (an extended time stamp).
Bytes TimeBlock() {
    Bytes block;
    Append16(block, 0x5455);
    Append16(block, 5);
    block.push_back(1);
    Append32(block, 1700000000);
    return block;
}

std::vector<TestEntry> Entries(uint8_t marks, bool descriptor) {
    std::vector<TestEntry> entries = {
        {.name = "dir/"},
        {.name = "dir/stored.bin", .data = SampleData(70000, 1), .extra = TimeBlock()},
        {.name = "deflated.bin", .data = SampleData(100000, 2), .method = kMethodDeflated},
        {.name = "locked.txt", .data = ToBytes("behind a password"), .method = kMethodDeflated, .password = "pw"},
        {.name = "empty.txt"},
    };
    for (TestEntry& e : entries) {
        e.zip64 = marks;
        e.descriptor = descriptor;
    }
    return entries;
}

TEST_F(EngineZip64, EveryFormOfTheRecordsExtracts) {
    constexpr uint8_t kBothLocal = LOCAL_USIZE | LOCAL_CSIZE;
    constexpr uint8_t kAllCentral = CENTRAL_USIZE | CENTRAL_CSIZE | CENTRAL_OFFSET;
    struct Case {
        const char* what;
        uint8_t marks;  // Zip64Marks
        uint8_t end;    // Zip64EndMarks
        bool descriptor;
    };
    const Case cases[] = {
        {"plain records", 0, 0, false},
        {"plain records and a ZIP64 end record that no field needs", 0, ZIP64_END_ONLY, false},
        {"every value in ZIP64 fields, every end field marked", kBothLocal | kAllCentral,
         END_COUNT | END_SIZE | END_OFFSET, false},
        {"the local compressed size alone", LOCAL_CSIZE, 0, false},
        {"the local uncompressed size alone", LOCAL_USIZE, 0, false},
        {"the central offset alone", CENTRAL_OFFSET, END_OFFSET, false},
        {"the central sizes, the directory's size marked", CENTRAL_USIZE | CENTRAL_CSIZE, END_SIZE, false},
        {"the entry count marked", 0, END_COUNT, false},
        {"descriptors with 64-bit sizes", kBothLocal | kAllCentral, END_SIZE, true},
        {"descriptors with 64-bit sizes after a local field of one size", LOCAL_CSIZE, 0, true},
        {"descriptors after plain records", kAllCentral, END_OFFSET, true},
    };
    extract_state.password = const_cast<char*>("pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScript();
        std::filesystem::remove_all(out_);
        const std::vector<TestEntry> entries = Entries(c.marks, c.descriptor);
        const Bytes zip = BuildZip(entries, true, "comment", c.end);
        OpenArchive(zip);
        ASSERT_EQ(RunExtraction(), 0) << FirstBox();
        EXPECT_TRUE(Script().boxes.empty());
        EXPECT_TRUE(IsFolder(Out("dir")));
        for (size_t i = 1; i < entries.size(); ++i) {
            EXPECT_EQ(ReadFileBytes(Out(entries[i].name)), entries[i].data) << entries[i].name;
        }
        EXPECT_EQ(extract_state.files_done, 4u);
    }
    extract_state.password = nullptr;
}

TEST_F(EngineZip64, EntryCountsPast65535) {
    // Checked without writing: 70,000 entries, listed by a ZIP64 end record.
    std::vector<TestEntry> entries;
    for (int i = 0; i < 70000; ++i) entries.push_back({.name = "f" + std::to_string(i), .data = ToBytes("x")});
    Script().discard_output = true;
    OpenArchive(BuildZip(entries, true, "", END_COUNT));
    ASSERT_EQ(RunExtraction(), 0) << FirstBox();
    EXPECT_EQ(extract_state.files_done, 70000u);
    // One central record fewer than the local entries is a damaged directory.
    ResetScript();
    Script().discard_output = true;
    Bytes zip = BuildZip(entries, true, "", END_COUNT);
    const size_t last = [&] {
        size_t at = Find(zip, kSigCentral), found = at;
        while (at < zip.size()) found = std::exchange(at, Find(zip, kSigCentral, at + 4));
        return found;
    }();
    const size_t zip64_end = Find(zip, kSigZip64End, last);
    zip.erase(zip.begin() + static_cast<long>(last), zip.begin() + static_cast<long>(zip64_end));
    OpenArchive(zip, 0, false);
    extract_state.central_start = kImageSize + Find(zip, kSigCentral);
    ASSERT_EQ(RunExtraction(), ABORT_FATAL);
    EXPECT_EQ(OnlyBox(), MessageFormat(MSG_INVALID_HEADER));
}

// The offsets of a one-entry archive's records.
struct Layout {
    size_t local_extra;  // the local header's extra field
    size_t central;      // the central record
    size_t zip64_end;    // the ZIP64 end record (or the end of the archive)
    size_t locator;
    size_t end;
};

Layout LayoutOf(const Bytes& zip, const std::string& name) {
    Layout l{};
    l.local_extra = kLocalHeaderSize + name.size();
    l.central = Find(zip, kSigCentral);
    l.zip64_end = Find(zip, kSigZip64End);
    l.locator = Find(zip, kSigZip64Locator);
    l.end = Find(zip, kSigEnd);
    return l;
}

TEST_F(EngineZip64, LocalHeadersThatClaimZip64SizesTheyDoNotGiveAreDamaged) {
    const std::string name = "claimed.bin";
    const Bytes data = SampleData(3000, 4);
    const auto zip_of = [&](uint8_t marks) {
        return BuildZip({{.name = name, .data = data, .zip64 = marks}}, true, "", END_SIZE);
    };
    struct Case {
        const char* what;
        Bytes zip;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* what, uint8_t marks, auto change) {
        Bytes zip = zip_of(marks);
        change(zip, LayoutOf(zip, name));
        cases.push_back({what, zip});
    };
    add("local compressed size marked, no field", 0, [](Bytes& z, const Layout&) { Set32(z, 18, kZip64Marker32); });
    add("local uncompressed size marked, no field", 0, [](Bytes& z, const Layout&) { Set32(z, 22, kZip64Marker32); });
    add("local sizes both marked, the field holds one", LOCAL_USIZE,
        [](Bytes& z, const Layout&) { Set32(z, 18, kZip64Marker32); });
    add("local ZIP64 field runs past the extra field", LOCAL_USIZE | LOCAL_CSIZE,
        [](Bytes& z, const Layout& l) { Set16(z, l.local_extra + 2, 24); });
    add("local field of another kind", LOCAL_USIZE | LOCAL_CSIZE,
        [](Bytes& z, const Layout& l) { Set16(z, l.local_extra, 0x0002); });
    add("local field cut to fifteen bytes", LOCAL_USIZE | LOCAL_CSIZE, [](Bytes& z, const Layout& l) {
        Set16(z, l.local_extra + 2, 15);  // its last byte is read as the next block
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScript();
        std::filesystem::remove_all(out_);
        OpenArchive(c.zip);
        ASSERT_EQ(RunExtraction(), ABORT_FATAL);
        EXPECT_EQ(OnlyBox(), MessageFormat(MSG_INVALID_HEADER));
        EXPECT_EQ(LastFailure().kind, KIND_DAMAGED);
        EXPECT_FALSE(Exists(Out(name)));
    }
}

// An extra block of another kind, `size` bytes of data.
Bytes OtherBlock(size_t size) {
    Bytes block;
    Append16(block, 0x9999);
    Append16(block, Size16(size));
    block.resize(block.size() + size, 'x');
    return block;
}

// The sizes' fields in a central record.
constexpr size_t kCentralCsizeAt = kCentralSizesAt, kCentralUsizeAt = kCentralSizesAt + 4;

TEST_F(EngineZip64, CentralRecordsThatClaimZip64ValuesTheyDoNotGiveAreDamaged) {
    // Read in step with the walk, before the entry is made.  The values of
    // the ZIP64 field are not used (the local header's are): only that each
    // marked value has its room in it, the disk number start 4 bytes.
    const std::string name = "claimed.bin";
    const Bytes data = SampleData(3000, 4);
    struct Case {
        const char* what;
        Bytes zip;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* what, uint8_t marks, const Bytes& central_extra, auto change) {
        Bytes zip = BuildZip({{.name = name, .data = data, .central_extra = central_extra, .zip64 = marks}});
        const size_t central = LayoutOf(zip, name).central;
        change(zip, central, central + kCentralRecordSize + name.size());
        cases.push_back({what, zip});
    };
    const auto none = Bytes();
    add("uncompressed size marked, no field", 0, none,
        [](Bytes& z, size_t c, size_t) { Set32(z, c + kCentralUsizeAt, kZip64Marker32); });
    add("compressed size marked, no field", 0, none,
        [](Bytes& z, size_t c, size_t) { Set32(z, c + kCentralCsizeAt, kZip64Marker32); });
    add("local header offset marked, no field", 0, none,
        [](Bytes& z, size_t c, size_t) { Set32(z, c + kCentralLocalOffsetAt, kZip64Marker32); });
    add("disk number start marked, no field", 0, none,
        [](Bytes& z, size_t c, size_t) { Set16(z, c + kCentralDiskStartAt, kMaxField16); });
    add("no field, another block there", 0, TimeBlock(),
        [](Bytes& z, size_t c, size_t) { Set32(z, c + kCentralUsizeAt, kZip64Marker32); });
    add("sizes and offset marked, the field holds two", CENTRAL_USIZE | CENTRAL_CSIZE, none,
        [](Bytes& z, size_t c, size_t) { Set32(z, c + kCentralLocalOffsetAt, kZip64Marker32); });
    add("disk number start marked after three values, the field holds three",
        CENTRAL_USIZE | CENTRAL_CSIZE | CENTRAL_OFFSET, none,
        [](Bytes& z, size_t c, size_t) { Set16(z, c + kCentralDiskStartAt, kMaxField16); });
    add(
        "disk number start marked, the field holds three of its four bytes", 0,
        [] {
            Bytes field = Zip64Extra({}, 0);
            Set16(field, 2, 3);
            field.pop_back();
            return field;
        }(),
        [](Bytes& z, size_t c, size_t) { Set16(z, c + kCentralDiskStartAt, kMaxField16); });
    add("field of another kind", CENTRAL_USIZE, none, [](Bytes& z, size_t, size_t x) { Set16(z, x, 0x0002); });
    add("field runs past the extra field", CENTRAL_USIZE, none,
        [](Bytes& z, size_t, size_t x) { Set16(z, x + 2, 16); });
    add(
        "field after a block that runs past the extra field", 0,
        [] {
            Bytes extra = OtherBlock(0);
            Set16(extra, 2, 100);
            AppendBytes(extra, Zip64Extra({3000}));
            return extra;
        }(),
        [](Bytes& z, size_t c, size_t) { Set32(z, c + kCentralUsizeAt, kZip64Marker32); });
    // An extra field longer than the extractor reads is passed over: a
    // value it marks cannot be checked, even where the field gives it.
    add("a full field in an extra field too long to read", CENTRAL_USIZE,
        OtherBlock(kMaxCentralExtraRead - kExtraBlockHeaderSize - 12 + 1), [](Bytes&, size_t, size_t) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScript();
        std::filesystem::remove_all(out_);
        OpenArchive(c.zip);
        ASSERT_EQ(RunExtraction(), ABORT_FATAL);
        EXPECT_EQ(OnlyBox(), MessageFormat(MSG_INVALID_HEADER));
        EXPECT_EQ(LastFailure().kind, KIND_DAMAGED);
        EXPECT_FALSE(Exists(Out(name)));
    }
}

TEST_F(EngineZip64, CentralRecordsThatGiveWhatTheyClaimExtract) {
    const std::string name = "given.bin";
    const Bytes data = SampleData(3000, 5);
    struct Case {
        const char* what;
        Bytes zip;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* what, uint8_t marks, const Bytes& central_extra, auto change) {
        Bytes zip = BuildZip({{.name = name, .data = data, .central_extra = central_extra, .zip64 = marks}});
        change(zip, LayoutOf(zip, name).central);
        cases.push_back({what, zip});
    };
    const uint64_t size = data.size();
    add("every value marked, the disk number start too", 0, Zip64Extra({size, size, 0}, 0), [](Bytes& z, size_t c) {
        Set32(z, c + kCentralUsizeAt, kZip64Marker32);
        Set32(z, c + kCentralCsizeAt, kZip64Marker32);
        Set32(z, c + kCentralLocalOffsetAt, kZip64Marker32);
        Set16(z, c + kCentralDiskStartAt, kMaxField16);
    });
    add("the disk number start alone", 0, Zip64Extra({}, 0),
        [](Bytes& z, size_t c) { Set16(z, c + kCentralDiskStartAt, kMaxField16); });
    add("a field longer than its values", CENTRAL_USIZE | CENTRAL_CSIZE | CENTRAL_OFFSET, Bytes(4, 0),
        [&](Bytes& z, size_t c) {
            const size_t x = c + kCentralRecordSize + name.size();
            Set16(z, x + 2, Get16(z, x + 2) + 4);
        });
    Bytes after_another = TimeBlock();
    AppendBytes(after_another, Zip64Extra({size}));
    add("the field after another block", 0, after_another,
        [](Bytes& z, size_t c) { Set32(z, c + kCentralUsizeAt, kZip64Marker32); });
    add("a field in the longest extra field read", CENTRAL_USIZE,
        OtherBlock(kMaxCentralExtraRead - kExtraBlockHeaderSize - 12), [](Bytes&, size_t) {});
    add("an extra field too long to read, nothing marked", 0, OtherBlock(kMaxCentralExtraRead), [](Bytes&, size_t) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScript();
        std::filesystem::remove_all(out_);
        OpenArchive(c.zip);
        ASSERT_EQ(RunExtraction(), 0) << FirstBox();
        EXPECT_EQ(ReadFileBytes(Out(name)), data);
    }
}

TEST_F(EngineZip64, TheBuildersZip64RecordsExtract) {
    // Every size and offset, and the entry count, in ZIP64 records, as the
    // builder's writer makes them.
    std::vector<TestEntry> entries = Entries(0, false);
    entries.erase(entries.begin() + 3);  // the encrypted one
    const ondrix::WrittenZip written =
        ondrix::WriteZip(ondrix::ReadZip(BuildZip(entries)), 0, {.size = 1, .offset = 0, .entries = 0});
    ASSERT_NE(Find(written.bytes, kSigZip64End), written.bytes.size());
    OpenArchive(written.bytes);
    ASSERT_EQ(RunExtraction(), 0) << FirstBox();
    EXPECT_TRUE(IsFolder(Out("dir")));
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(ReadFileBytes(Out(entries[i].name)), entries[i].data) << entries[i].name;
    }
}

TEST_F(EngineZip64, EndRecordsThatDoNotLeadToTheDirectoryAreADamagedFile) {
    // Start-up finds a ZIP64 archive by the locator before the end record;
    // a directory that is not where the records say ends the run at the
    // first entry, whose central record is read in step.
    const std::string name = "e.txt";
    struct Case {
        const char* what;
        Bytes zip;
        bool at_start_up;  // else the run
    };
    std::vector<Case> cases;
    const auto add = [&](const char* what, uint8_t end, bool at_start_up, auto change) {
        Bytes zip = BuildZip({{.name = name, .data = ToBytes("end"), .zip64 = CENTRAL_OFFSET}}, true, "", end);
        change(zip, LayoutOf(zip, name));
        cases.push_back({what, zip, at_start_up});
    };
    add("directory size marked, no ZIP64 end record or locator", 0, true,
        [](Bytes& z, const Layout& l) { Set32(z, l.end + kEndDirectorySizeAt, kZip64Marker32); });
    add("locator without its ZIP64 end record", END_SIZE, true,
        [](Bytes& z, const Layout& l) { Set32(z, l.zip64_end, 0x504B0606); });
    add("ZIP64 end record without its locator", END_OFFSET, false,
        [](Bytes& z, const Layout& l) { Set32(z, l.locator, 0x504B0607); });
    add("directory longer than what lies before the ZIP64 end record", END_SIZE, false,
        [](Bytes& z, const Layout& l) { Set64(z, l.zip64_end + kZip64EndDirectorySizeAt, uint64_t{1} << 33); });
    add("directory shorter than it is", END_SIZE, false,
        [](Bytes& z, const Layout& l) { Set64(z, l.zip64_end + kZip64EndDirectorySizeAt, 10); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScript();
        std::filesystem::remove_all(out_);
        OpenArchive(c.zip, 0, false);
        const bool failed = VerifyEndRecord().aborted();
        ASSERT_EQ(failed, c.at_start_up);
        if (!failed) {
            ASSERT_EQ(RunExtraction(), ABORT_FATAL);
            EXPECT_FALSE(Exists(Out(name)));
        }
        EXPECT_EQ(OnlyBox(), MessageFormat(failed ? MSG_DAMAGED : MSG_INVALID_HEADER));
        EXPECT_EQ(LastFailure().kind, KIND_DAMAGED);
    }
}

TEST_F(EngineZip64, SizesPastTheEndEndTheRunAsACutArchive) {
    // Past the end of the file, and beyond what any position reaches: the
    // walk never goes back.
    struct Case {
        const char* what;
        uint64_t size;
        bool directory;
        int site;
    };
    const Case cases[] = {
        {"file data past the end", 1u << 20, false, READ_SITE_DATA},
        {"file data of 2^64 - 1 bytes", UINT64_MAX, false, READ_SITE_DATA},
        {"folder data past 4 GiB", uint64_t{5} << 30, true, READ_SITE_SIGNATURE},
        {"folder data of 2^63 + 1 bytes", (uint64_t{1} << 63) + 1, true, READ_SITE_SIGNATURE},
        {"folder data of 2^64 - 30 bytes", UINT64_MAX - 29, true, READ_SITE_SIGNATURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScript();
        std::filesystem::remove_all(out_);
        const std::string name = c.directory ? "d/" : "f.bin";
        Bytes zip = BuildZip(
            {{.name = name, .data = c.directory ? Bytes() : SampleData(100, 1), .zip64 = LOCAL_USIZE | LOCAL_CSIZE}});
        const Layout l = LayoutOf(zip, name);
        Set64(zip, l.local_extra + 4 + 8, c.size);
        OpenArchive(zip);
        ASSERT_EQ(RunExtraction(), ABORT_FATAL);
        EXPECT_EQ(LastFailure().read_site, c.site);
        EXPECT_EQ(LastFailure().kind, KIND_DAMAGED);
        // The file whose data was cut is not left.
        if (c.site == READ_SITE_DATA) {
            EXPECT_FALSE(Exists(Out("f.bin")));
        }
    }
}

// A finished file past 4 GiB, written sparse: the image, a first entry of
// 4 GiB and 3 bytes of zeros (a hole in the file), stored, or a folder
// whose data is passed over; then a small file, the directory with ZIP64
// fields, the ZIP64 end record, the locator and the end record.  Gives
// where the directory starts.
constexpr uint64_t kBig = (uint64_t{4} << 30) + 3;
const Bytes kSmall = ToBytes("after 4 GiB");

uint64_t WritePast4GiB(const std::string& path, bool folder, uint32_t image_size) {
    Bytes head = SampleData(image_size, 99);
    const uint64_t big_at = head.size();
    LocalHeader h;
    h.crc = folder ? 0 : ZerosCrc(kBig);
    h.compressed = h.uncompressed = kZip64Marker32;
    h.name = folder ? "pad/" : "big.bin";
    h.extra = Zip64Extra({kBig, kBig});
    AppendLocalHeader(head, h);
    const uint64_t small_at = head.size() + kBig;
    Bytes tail;
    LocalHeader s;
    s.crc = Crc(kSmall);
    s.compressed = s.uncompressed = Size32(kSmall.size());
    s.name = "small.txt";
    AppendLocalHeader(tail, s);
    AppendBytes(tail, kSmall);
    const uint64_t central_at = small_at + tail.size();
    CentralRecord cb;
    static_cast<LocalHeader&>(cb) = h;
    cb.extra = Zip64Extra({kBig, kBig, big_at});
    cb.local_offset = kZip64Marker32;
    AppendCentralRecord(tail, cb);
    CentralRecord cs;
    static_cast<LocalHeader&>(cs) = s;
    cs.extra = Zip64Extra({small_at});
    cs.local_offset = kZip64Marker32;
    AppendCentralRecord(tail, cs);
    const uint64_t zip64_end_at = small_at + tail.size();
    AppendZip64End(tail, {2, zip64_end_at - central_at, central_at});
    AppendZip64Locator(tail, zip64_end_at);
    AppendEndRecord(
        tail, {.entries_here = 2, .entries = 2, .central_size = kZip64Marker32, .central_offset = kZip64Marker32});
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(small_at)), static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return central_at;
}

class EngineLarge : public EngineTest {
protected:
    // The finished file opened as start-up leaves it.  Its end record lies
    // past 4 GiB, beyond the configuration block's offset: the directory's
    // start is given as start-up's check would find it (0: the walk reads
    // the local headers alone).
    void Open(bool folder, bool directory) {
        const std::string path = scratch_ + "/setup.exe";
        const uint64_t central_at = WritePast4GiB(path, folder, kImageSize);
        StubConfig config{};
        std::memcpy(config.signature, kStubConfigSignature, sizeof config.signature);
        config.archive_offset = kImageSize;
        const uint64_t total = (folder ? 0 : kBig) + kSmall.size();
        config.total_size = static_cast<uint32_t>(total);
        config.total_size_high = static_cast<uint32_t>(total >> 32);
        config.option_flags = OPT_LARGE_TOTAL;
        config.configured = 1;
        SetActiveConfigForTesting(config);
        if (extract_state.archive_file != kNoFile) PlatformClose(extract_state.archive_file);
        extract_state.archive_file = PlatformOpenRead(path.c_str(), true);
        ASSERT_NE(extract_state.archive_file, kFileError);
        extract_state.central_start = directory ? central_at : 0;
    }
};

TEST_F(EngineLarge, EntriesAndTheDirectoryPast4GiB) {
    // The folder's 4 GiB are passed over: the file after it, and the
    // directory read in step, lie past 4 GiB.
    for (const bool directory : {true, false}) {
        SCOPED_TRACE(directory);
        ResetScript();
        std::filesystem::remove_all(out_);
        Open(true, directory);
        ASSERT_EQ(RunExtraction(), 0) << FirstBox();
        EXPECT_TRUE(IsFolder(Out("pad")));
        EXPECT_EQ(ReadFileBytes(Out("small.txt")), kSmall);
        EXPECT_EQ(extract_state.files_done, 1u);
    }
}

TEST_F(EngineLarge, AStoredEntryPast4GiBExtracts) {
    // Some fifteen seconds of reading zeros: run when ONDRIX_LARGE_TESTS=1.
    if (!std::getenv("ONDRIX_LARGE_TESTS")) GTEST_SKIP() << "set ONDRIX_LARGE_TESTS=1 to run it";
    Open(false, true);
    // Checked without writing.
    Script().discard_output = true;
    std::vector<unsigned> meter;
    Script().on_meter = [&](unsigned percent) { meter.push_back(percent); };
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(RunExtraction(), 0) << FirstBox();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(extract_state.files_done, 2u);
    // Every whole block counted: the last one of each entry is not.
    EXPECT_EQ(extract_state.bytes_done, kBig / 2048 * 2048);
    ASSERT_FALSE(meter.empty());
    EXPECT_TRUE(std::is_sorted(meter.begin(), meter.end()));
    EXPECT_LE(meter.back(), 99u);
    EXPECT_GE(meter.back(), 90u);
    std::printf("4 GiB entry checked in %lld s\n", static_cast<long long>(seconds));
}

}  // namespace
}  // namespace enginetest
