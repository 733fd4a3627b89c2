// Helpers of the start-up tests: a small finished file made in the test (a
// fake PE header, the configuration block, the Preamble and a ZIP archive),
// and a fixture that puts the program's records back to their state at
// process start and checks that nothing is left allocated.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/native_host.h"
#include "engine/engine.h"
#include "format/layout.h"
#include "format/messages.h"
#include "format/signatures.h"
#include "platform/platform.h"
#include "platform/posix/script.h"
#include "startup/startup.h"
#include "tests/unit/zip_fixture.h"

namespace startuptest {

using namespace zipfixture;

inline constexpr uint32_t kPeHeaderAt = 0x80;  // e_lfanew of the fake image
inline constexpr uint32_t kEntryPoint = 0x1234;
inline constexpr uint32_t kConfigAt = 0x200;
inline constexpr uint32_t kPreambleAt = 0x400;  // start of the appended section

struct Preamble {
    std::string folder;
    std::string open;
    std::string message;
    std::string caption;
    std::string info;
};

// A fake finished file, as MakeFinishedFile lays it out.  The default is a
// well-formed file with one stored entry, checked by the self-check,
// configured.
struct FakeFinishedFile {
    Preamble preamble;
    bool has_preamble = true;
    uint32_t option_flags = 0;
    uint16_t configured = 1;
    bool with_crc = true;
    bool end_check = true;
    int32_t entry_point_delta = 0;  // added to the entry point in the block
};

struct FinishedFile {
    Bytes bytes;
    StubConfig config{};
};

// A ZIP archive with one stored entry "a.txt", its offsets counted from
// byte 0 of the file it will start at `base`.
inline Bytes OneEntryArchive(uint32_t base, uint32_t* end_record_at) {
    const std::string name = "a.txt";
    const Bytes data = {'h', 'e', 'l', 'l', 'o', '\n'};
    LocalHeader h;
    h.version = kVersionPlain;
    h.date = 0x21;
    h.crc = Crc(data);
    h.compressed = h.uncompressed = Size32(data.size());
    h.name = name;
    Bytes z;
    AppendLocalHeader(z, h);
    AppendBytes(z, data);
    CentralRecord c;
    c.version = kVersionPlain;
    c.date = h.date;
    c.crc = h.crc;
    c.compressed = c.uncompressed = h.compressed;
    c.name = name;
    c.local_offset = base;
    const uint32_t central_at = base + Size32(z.size());
    AppendCentralRecord(z, c);
    *end_record_at = base + Size32(z.size());
    EndRecord end;
    end.entries_here = end.entries = 1;
    end.central_size = *end_record_at - central_at;
    end.central_offset = central_at;
    AppendEndRecord(z, end);
    return z;
}

inline void StoreConfig(Bytes& file, const StubConfig& config) {
    std::memcpy(file.data() + kConfigAt, &config, sizeof config);
}

// CRC over [start, archive_offset) with the block's CRC field as zero.
inline uint32_t SelfCheckCrc(const Bytes& file, uint32_t start, uint32_t end) {
    Bytes copy(file.begin(), file.begin() + end);
    for (uint32_t i = 0; i < 4; ++i) copy[kConfigAt + kStubConfigCrcOffset + i] = 0;
    return static_cast<uint32_t>(::crc32(0, copy.data() + start, end - start));
}

inline void Reseal(FinishedFile& f) {
    f.config.stub_crc = 0;
    StoreConfig(f.bytes, f.config);
    const uint32_t start = (f.config.option_flags & OPT_CRC_FROM_SECTIONS) ? kPeHeaderAt + 248 : 0;
    f.config.stub_crc = SelfCheckCrc(f.bytes, start, f.config.archive_offset);
    StoreConfig(f.bytes, f.config);
}

inline FinishedFile MakeFinishedFile(const FakeFinishedFile& fake = {}) {
    FinishedFile f;
    f.bytes.assign(kPreambleAt, 0);
    f.bytes[0] = 'M';
    f.bytes[1] = 'Z';
    Set32(f.bytes, 60, kPeHeaderAt);
    std::memcpy(f.bytes.data() + kPeHeaderAt, "PE\0\0", 4);
    Set16(f.bytes, kPeHeaderAt + 4, 0x14C);
    Set16(f.bytes, kPeHeaderAt + 24, 0x10B);
    Set32(f.bytes, kPeHeaderAt + 40, kEntryPoint);

    if (fake.has_preamble) {
        for (const std::string* s : {&fake.preamble.folder, &fake.preamble.open, &fake.preamble.message,
                                     &fake.preamble.caption, &fake.preamble.info}) {
            f.bytes.insert(f.bytes.end(), s->begin(), s->end());
            f.bytes.push_back(0);
        }
    }
    const uint32_t archive_at = static_cast<uint32_t>(f.bytes.size());
    uint32_t end_record_at = 0;
    const Bytes zip = OneEntryArchive(archive_at, &end_record_at);
    f.bytes.insert(f.bytes.end(), zip.begin(), zip.end());
    f.bytes.resize((f.bytes.size() + 511) / 512 * 512, 0);

    StubConfig& c = f.config;
    std::memcpy(c.signature, kStubConfigSignature, 8);
    c.archive_offset = archive_at;
    c.preamble_offset = fake.has_preamble ? kPreambleAt : 0;
    c.end_record_offset = fake.end_check ? end_record_at : 0;
    c.total_size = 6;
    c.option_flags = fake.option_flags;
    c.configured = fake.configured;
    c.entry_point = static_cast<uint32_t>(static_cast<int64_t>(kEntryPoint) + fake.entry_point_delta);
    StoreConfig(f.bytes, c);
    if (fake.with_crc) Reseal(f);
    return f;
}

// A scratch folder for one test, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/ondrix-startup-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        const std::string full = path_ + "/" + name;
        std::ofstream(full, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return full;
    }

private:
    std::string path_;
};

// Puts the records back to process start, and after the test checks that
// nothing the program allocated is left over.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineState();
        ResetScript();
        SetRunHost(&NativeRunHost());
        baseline_ = PlatformBytesAllocated();
    }
    void TearDown() override {
        ShutdownProgram();
        EXPECT_EQ(PlatformBytesAllocated(), baseline_) << "memory left allocated";
        ResetEngineState();
        ResetScript();
    }

    // The state the checks of the finished file expect: the module path, the
    // configuration block, the text blocks, signatures and CRC table.
    void PrepareFor(const std::string& path, const StubConfig& config) {
        SetActiveConfigForTesting(config);
        std::snprintf(program_state.module_path, kPathRoom, "%s", path.c_str());
        ASSERT_TRUE(AllocateTextBlocks());
    }

    // The engine prepared (the message table loaded) as start-up prepares it.
    void LoadTable() { ASSERT_FALSE(PrepareEngine().aborted()); }

    // Runs the whole start-up on a finished file with this argument tail.
    int RunProgram(const std::string& path, const std::string& tail) {
        EXPECT_TRUE(LoadActiveConfigFromFile(path.c_str()));
        Script().module_path = path;
        tail_ = tail;
        tail_.push_back('\0');
        return ProgramMain(NativeRunHost(), this, tail_.data());
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const ShownBox& b : Script().boxes) out.push_back(b.text);
        return out;
    }

    int64_t baseline_ = 0;
    std::string tail_;
};

inline const std::string kHeaderCorrupt = kHeaderCorruptText;

}  // namespace startuptest
