// Helpers of the engine tests: ZIP archives written byte by byte in the
// test, a scratch folder, and a fixture that prepares the engine as start-up
// would and checks that a run leaves no memory behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "builder/native_host.h"
#include "engine/engine.h"
#include "engine/finished_file_check.h"
#include "format/crc32.h"
#include "format/layout.h"
#include "format/messages.h"
#include "format/signatures.h"
#include "platform/platform.h"
#include "platform/posix/script.h"
#include "tests/unit/raw_deflate.h"
#include "tests/unit/zip_fixture.h"

namespace enginetest {

using namespace zipfixture;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Mixed data: runs that deflate well and noise that does not.
inline Bytes SampleData(size_t size, uint32_t seed = 1) {
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345;
        out[i] = ((i / 700) % 2) ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>('a' + (i % 23));
    }
    return out;
}

// The values a ZIP64 form marks in a record (kZip64Marker32 in the fixed
// field) and gives in the record's ZIP64 extra field, one bit each.
enum Zip64Marks : uint8_t {
    LOCAL_USIZE = 1,
    LOCAL_CSIZE = 2,
    CENTRAL_USIZE = 4,
    CENTRAL_CSIZE = 8,
    CENTRAL_OFFSET = 16,
};
// The fields of the end record marked, the values in the ZIP64 end record
// and its locator written before it; ZIP64_END_ONLY writes those two with
// nothing marked.
enum Zip64EndMarks : uint8_t {
    END_COUNT = 1,
    END_SIZE = 2,
    END_OFFSET = 4,
    ZIP64_END_ONLY = 8,
};

struct TestEntry {
    std::string name;
    Bytes data;
    uint16_t method = 0;           // 0 stored, 8 deflated, anything else as given
    std::string password;          // encrypted when not empty
    bool descriptor = false;       // bit 3: a 16-byte data descriptor follows
    uint16_t mod_time = 0x6B5A;    // 13:26:52
    uint16_t mod_date = 0x5A8C;    // 2025-04-12
    std::optional<uint32_t> crc;   // stored CRC; default: the data's
    std::optional<Bytes> payload;  // the compressed bytes as stored; default: from data
    std::optional<uint32_t> uncompressed_size;
    Bytes extra;
    bool utf8 = false;  // bit 11: the name is UTF-8
    // The central record's own: the host that made the entry, its name when
    // it differs from the local one, and its extra field.
    uint8_t host = kHostDos;
    std::optional<std::string> central_name;
    Bytes central_extra;
    // Zip64Marks: the ZIP64 field goes before the other extra fields; a
    // data descriptor after an entry with a local ZIP64 field has 64-bit
    // sizes.
    uint8_t zip64 = 0;
};

struct BuiltEntry {
    uint32_t local_offset;
    uint32_t crc;
    uint32_t compressed;
};

// A record's ZIP64 extra field, before `rest`: the values whose bit is in
// `marks` (kZip64Marker32 in `fields`); `rest` alone when none is.
inline Bytes WithZip64Field(uint8_t marks, const std::vector<std::pair<uint8_t, uint64_t>>& values,
                            std::vector<uint32_t*> fields, const Bytes& rest) {
    std::vector<uint64_t> given;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!(marks & values[i].first)) continue;
        given.push_back(values[i].second);
        *fields[i] = kZip64Marker32;
    }
    if (given.empty()) return rest;
    Bytes extra = Zip64Extra(given);
    AppendBytes(extra, rest);
    return extra;
}

// A whole archive: local entries, central directory and end record; with
// `zip64_end` (Zip64EndMarks) the ZIP64 end record and its locator before it.
inline Bytes BuildZip(const std::vector<TestEntry>& entries, bool central = true, const std::string& comment = "",
                      uint8_t zip64_end = 0) {
    Bytes zip;
    std::vector<BuiltEntry> built;
    for (const TestEntry& e : entries) {
        const uint32_t crc = e.crc ? *e.crc : Crc(e.data);
        Bytes payload = e.payload ? *e.payload : (e.method == kMethodDeflated ? RawDeflate(e.data) : e.data);
        uint16_t flags = 0;
        if (!e.password.empty()) {
            flags |= kFlagEncrypted;
            ZipCipher cipher(e.password);
            Bytes header = SampleData(kEncryptionHeaderSize, 7);
            header[kEncryptionHeaderSize - 1] = PasswordCheckByte(e.descriptor ? kFlagDescriptor : 0, e.mod_time, crc);
            Bytes encrypted = cipher.Encrypt(header);
            AppendBytes(encrypted, cipher.Encrypt(payload));
            payload = encrypted;
        }
        if (e.descriptor) flags |= kFlagDescriptor;
        if (e.utf8) flags |= kFlagUtf8;
        const uint32_t size = e.uncompressed_size ? *e.uncompressed_size : Size32(e.data.size());
        built.push_back({Size32(zip.size()), crc, Size32(payload.size())});
        LocalHeader h;
        h.flags = flags;
        h.method = e.method;
        h.time = e.mod_time;
        h.date = e.mod_date;
        h.crc = crc;
        h.compressed = Size32(payload.size());
        h.uncompressed = size;
        h.name = e.name;
        h.extra = WithZip64Field(e.zip64, {{LOCAL_USIZE, size}, {LOCAL_CSIZE, payload.size()}},
                                 {&h.uncompressed, &h.compressed}, e.extra);
        AppendLocalHeader(zip, h);
        AppendBytes(zip, payload);
        if (e.descriptor && (e.zip64 & (LOCAL_USIZE | LOCAL_CSIZE))) {
            AppendDescriptor64(zip, crc, payload.size(), size);
        } else if (e.descriptor) {
            AppendDescriptor(zip, crc, Size32(payload.size()), size);
        }
    }
    const uint32_t central_start = Size32(zip.size());
    if (central) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const TestEntry& e = entries[i];
            CentralRecord c;
            c.made_by = static_cast<uint16_t>(e.host << 8 | kVersionDeflate);
            c.flags = static_cast<uint16_t>((e.password.empty() ? 0 : kFlagEncrypted) |
                                            (e.descriptor ? kFlagDescriptor : 0) | (e.utf8 ? kFlagUtf8 : 0));
            c.method = e.method;
            c.time = e.mod_time;
            c.date = e.mod_date;
            c.crc = built[i].crc;
            c.compressed = built[i].compressed;
            c.uncompressed = Size32(e.data.size());
            c.name = e.central_name ? *e.central_name : e.name;
            c.local_offset = built[i].local_offset;
            c.extra = WithZip64Field(
                e.zip64,
                {{CENTRAL_USIZE, c.uncompressed}, {CENTRAL_CSIZE, c.compressed}, {CENTRAL_OFFSET, c.local_offset}},
                {&c.uncompressed, &c.compressed, &c.local_offset}, e.central_extra);
            c.comment = "c.!";
            AppendCentralRecord(zip, c);
        }
    }
    EndRecord end;
    end.entries_here = end.entries = Size16(central ? entries.size() : 0);
    end.central_size = Size32(zip.size()) - central_start;
    end.central_offset = central_start;
    end.comment = Bytes(comment.begin(), comment.end());
    if (zip64_end) {
        AppendZip64End(zip, {central ? entries.size() : 0, end.central_size, end.central_offset});
        AppendZip64Locator(zip, end.central_offset + end.central_size);
        if (zip64_end & END_COUNT) end.entries_here = end.entries = kMaxField16;
        if (zip64_end & END_SIZE) end.central_size = kZip64Marker32;
        if (zip64_end & END_OFFSET) end.central_offset = kZip64Marker32;
    }
    AppendEndRecord(zip, end);
    return zip;
}

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string MessageFormat(int number) { return GetMessageText(number); }

// printf-style formatting of a message for the expectations.
template <typename... Args>
std::string Formatted(int number, Args... args) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, GetMessageText(number), args...);
    return buffer;
}

// The engine prepared as start-up leaves it, over a scratch folder: the
// archive is written after a fake program image of kImageSize bytes and run
// from there.
class EngineTest : public ::testing::Test {
protected:
    static constexpr uint32_t kImageSize = 777;

    void SetUp() override {
        ResetEngineState();
        ResetScript();
        SetRunHost(&NativeRunHost());
        baseline_ = PlatformBytesAllocated();
        char pattern[] = "/tmp/ondrix-engine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        out_ = scratch_ + "/out";
        program_state.message_buffer = message_buffer_;
        ASSERT_FALSE(PrepareEngine().aborted());
        SetDestination(out_);
        SetModulePath(scratch_ + "/setup.exe");
    }

    void TearDown() override {
        EXPECT_EQ(extract_state.output_file, kNoFile);
        ReleaseEngine();
        EXPECT_EQ(PlatformBytesAllocated(), baseline_) << "memory left behind";
        std::filesystem::remove_all(scratch_);
        program_state.message_buffer = nullptr;
        ResetScript();
        ResetEngineState();
        SetActiveConfigForTesting(StubConfig{});
    }

    static void SetDestination(const std::string& folder) {
        std::snprintf(program_state.destination_folder, sizeof program_state.destination_folder, "%s", folder.c_str());
    }
    static void SetModulePath(const std::string& path) {
        std::snprintf(program_state.module_path, sizeof program_state.module_path, "%s", path.c_str());
    }

    // Writes the image and the archive and opens it as start-up would; a
    // total of 4 GiB or more is given as OPT_LARGE_TOTAL says.  Without
    // `check_end` the caller runs start-up's check of the end record.
    void OpenArchive(const Bytes& zip, uint64_t total_size = 0, bool check_end = true) {
        Bytes file = SampleData(kImageSize, 99);
        AppendBytes(file, zip);
        WriteFileBytes(scratch_ + "/setup.exe", file);
        StubConfig config{};
        std::memcpy(config.signature, kStubConfigSignature, sizeof config.signature);
        config.archive_offset = kImageSize;
        config.total_size = static_cast<uint32_t>(total_size);
        config.total_size_high = static_cast<uint32_t>(total_size >> 32);
        if (config.total_size_high != 0) config.option_flags |= OPT_LARGE_TOTAL;
        config.configured = 1;
        // The end record as the builder places it: the last one whole in
        // the file; start-up checks it and finds the directory by it.
        const uint8_t end_signature[4] = {0x50, 0x4B, 0x05, 0x06};
        for (size_t at = zip.size() >= kEndRecordSize ? zip.size() - kEndRecordSize + 1 : 0; at-- > 0;) {
            if (std::memcmp(&zip[at], end_signature, 4) == 0) {
                config.end_record_offset = kImageSize + Size32(at);
                break;
            }
        }
        SetActiveConfigForTesting(config);
        if (extract_state.archive_file != kNoFile) PlatformClose(extract_state.archive_file);
        extract_state.archive_file = PlatformOpenRead((scratch_ + "/setup.exe").c_str(), true);
        ASSERT_NE(extract_state.archive_file, kFileError);
        extract_state.central_start = 0;
        if (config.end_record_offset != 0 && check_end) {
            ASSERT_FALSE(VerifyEndRecord().aborted());
        }
    }

    int Run(const std::vector<TestEntry>& entries) {
        OpenArchive(BuildZip(entries));
        return RunExtraction();
    }

    std::string Out(const std::string& relative) const { return out_ + "/" + relative; }
    // The output path as the engine forms it: every slash a backslash.
    std::string EnginePath(const std::string& relative) const {
        std::string path = out_ + "\\" + relative;
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
        return path;
    }
    static bool Exists(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    static bool IsFolder(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    static std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const ShownBox& box : Script().boxes) texts.push_back(box.text);
        return texts;
    }
    static std::string OnlyBox() {
        EXPECT_EQ(Script().boxes.size(), 1u);
        return Script().boxes.empty() ? std::string() : Script().boxes.back().text;
    }

    std::string scratch_;
    std::string out_;
    int64_t baseline_ = 0;
    char message_buffer_[kMessageBufferSize] = {};
};

}  // namespace enginetest
