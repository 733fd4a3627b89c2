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
#include "format/crc32.h"
#include "format/layout.h"
#include "format/messages.h"
#include "format/signatures.h"
#include "platform/platform.h"
#include "platform/posix/script.h"
#include "startup/startup.h"
#include "tests/unit/raw_deflate.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;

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

inline uint32_t Crc(const Bytes& data) {
    return static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Traditional encryption, written from the published algorithm
// independently of the engine's decryption.
class ZipCipher {
public:
    explicit ZipCipher(const std::string& password) {
        for (char c : password) Update(static_cast<uint8_t>(c));
    }
    Bytes Encrypt(const Bytes& plain) {
        Bytes out;
        out.reserve(plain.size());
        for (uint8_t p : plain) {
            const uint32_t t = (k2_ | 2) & 0xFFFF;
            out.push_back(static_cast<uint8_t>(p ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8)));
            Update(p);
        }
        return out;
    }

private:
    static uint32_t CrcByte(uint32_t crc, uint8_t b) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        return crc;
    }
    void Update(uint8_t c) {
        k0_ = CrcByte(k0_, c);
        k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
        k2_ = CrcByte(k2_, static_cast<uint8_t>(k1_ >> 24));
    }
    uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

struct TestEntry {
    std::string name;
    Bytes data;
    uint16_t method = 0;             // 0 stored, 8 deflated, anything else as given
    std::string password;            // encrypted when not empty
    bool descriptor = false;         // bit 3: a 16-byte data descriptor follows
    uint16_t mod_time = 0x6B5A;      // 13:26:52
    uint16_t mod_date = 0x5A8C;      // 2025-04-12
    std::optional<uint32_t> crc;     // stored CRC; default: the data's
    std::optional<Bytes> payload;    // the compressed bytes as stored; default: from data
    std::optional<uint32_t> uncompressed_size;
    Bytes extra;
};

inline void Put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
inline void PutBytes(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
inline void PutText(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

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
        Bytes payload = e.payload ? *e.payload : (e.method == 8 ? RawDeflate(e.data) : e.data);
        uint16_t flags = 0;
        if (!e.password.empty()) {
            flags |= 1;
            ZipCipher cipher(e.password);
            Bytes header = SampleData(12, 7);
            header[11] = e.descriptor ? static_cast<uint8_t>(e.mod_time >> 8) : static_cast<uint8_t>(crc >> 24);
            Bytes encrypted = cipher.Encrypt(header);
            PutBytes(encrypted, cipher.Encrypt(payload));
            payload = encrypted;
        }
        if (e.descriptor) flags |= 8;
        const uint32_t size = e.uncompressed_size ? *e.uncompressed_size : static_cast<uint32_t>(e.data.size());
        built.push_back({static_cast<uint32_t>(zip.size()), crc, static_cast<uint32_t>(payload.size())});
        PutText(zip, "PK\x03\x04");
        Put16(zip, 20);
        Put16(zip, flags);
        Put16(zip, e.method);
        Put16(zip, e.mod_time);
        Put16(zip, e.mod_date);
        Put32(zip, crc);
        Put32(zip, static_cast<uint32_t>(payload.size()));
        Put32(zip, size);
        Put16(zip, static_cast<uint32_t>(e.name.size()));
        Put16(zip, static_cast<uint32_t>(e.extra.size()));
        PutText(zip, e.name);
        PutBytes(zip, e.extra);
        PutBytes(zip, payload);
        if (e.descriptor) {
            PutText(zip, "PK\x07\x08");
            Put32(zip, crc);
            Put32(zip, static_cast<uint32_t>(payload.size()));
            Put32(zip, size);
        }
    }
    const uint32_t central_start = static_cast<uint32_t>(zip.size());
    if (central) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const TestEntry& e = entries[i];
            PutText(zip, "PK\x01\x02");
            Put16(zip, 20);
            Put16(zip, 20);
            Put16(zip, (e.password.empty() ? 0 : 1) | (e.descriptor ? 8 : 0));
            Put16(zip, e.method);
            Put16(zip, e.mod_time);
            Put16(zip, e.mod_date);
            Put32(zip, built[i].crc);
            Put32(zip, built[i].compressed);
            Put32(zip, static_cast<uint32_t>(e.data.size()));
            Put16(zip, static_cast<uint32_t>(e.name.size()));
            Put16(zip, 0);
            Put16(zip, 3);   // comment
            Put16(zip, 0);
            Put16(zip, 0);
            Put32(zip, 0);
            Put32(zip, built[i].local_offset);
            PutText(zip, e.name);
            PutText(zip, "c.!");
        }
    }
    const uint32_t central_size = static_cast<uint32_t>(zip.size()) - central_start;
    PutText(zip, "PK\x05\x06");
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<uint32_t>(central ? entries.size() : 0));
    Put16(zip, static_cast<uint32_t>(central ? entries.size() : 0));
    Put32(zip, central_size);
    Put32(zip, central_start);
    Put16(zip, static_cast<uint32_t>(comment.size()));
    PutText(zip, comment);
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
        PutBytes(file, zip);
        WriteFileBytes(scratch_ + "/setup.exe", file);
        StubConfig config{};
        std::memcpy(config.signature, kStubConfigSignature, sizeof config.signature);
        config.archive_offset = kImageSize;
        config.total_size = total_size;
        config.configured = 1;
        SetActiveConfigForTesting(config);
        if (extract_state.archive_file != kNoFile) PlatformClose(extract_state.archive_file);
        extract_state.archive_file = PlatformOpenRead((scratch_ + "/setup.exe").c_str(), true);
        ASSERT_NE(extract_state.archive_file, kFileError);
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
