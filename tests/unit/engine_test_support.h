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
};

struct BuiltEntry {
    uint32_t local_offset;
    uint32_t crc;
    uint32_t compressed;
};

// A whole archive: local entries, central directory and end record.
inline Bytes BuildZip(const std::vector<TestEntry>& entries, bool central = true, const std::string& comment = "") {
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
        h.extra = e.extra;
        AppendLocalHeader(zip, h);
        AppendBytes(zip, payload);
        if (e.descriptor) AppendDescriptor(zip, crc, Size32(payload.size()), size);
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
            c.extra = e.central_extra;
            c.comment = "c.!";
            c.local_offset = built[i].local_offset;
            AppendCentralRecord(zip, c);
        }
    }
    EndRecord end;
    end.entries_here = end.entries = Size16(central ? entries.size() : 0);
    end.central_size = Size32(zip.size()) - central_start;
    end.central_offset = central_start;
    end.comment = Bytes(comment.begin(), comment.end());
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

    // Writes the image and the archive and opens it as start-up would.
    void OpenArchive(const Bytes& zip, uint32_t total_size = 0) {
        Bytes file = SampleData(kImageSize, 99);
        AppendBytes(file, zip);
        WriteFileBytes(scratch_ + "/setup.exe", file);
        StubConfig config{};
        std::memcpy(config.signature, kStubConfigSignature, sizeof config.signature);
        config.archive_offset = kImageSize;
        config.total_size = total_size;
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
        if (config.end_record_offset != 0) {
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
