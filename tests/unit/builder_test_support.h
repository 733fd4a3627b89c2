// Helpers of the builder tests: a minimal fake stub (PE32 or PE32+ with one
// data section holding an unfilled configuration block), ZIP archives written
// byte by byte with every field under the test's control, a reader that walks
// a finished file the way the extractor does, and a decryptor of its own.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "builder/bytes.h"
#include "tests/unit/raw_deflate.h"

namespace buildertest {

using ondrix::Bytes;

inline uint16_t G16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
inline uint32_t G32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
           (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
inline void P16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
inline void P32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void A16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void A32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AStr(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline uint32_t Crc(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

inline Bytes Sample(size_t size, uint32_t seed = 7) {
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345;
        out[i] = (i / 64) % 2 ? static_cast<uint8_t>('a' + i % 7) : static_cast<uint8_t>(x >> 24);
    }
    return out;
}

inline Bytes RawInflate(const Bytes& in, size_t expected) {
    return InflateRawStream(in.data(), in.size(), expected + 1).bytes;
}

// ---- Fake stub ------------------------------------------------------------
constexpr uint8_t kConfigSignature[8] = {'X', 'K', 'Q', 0x01, 's', 'f', 'x', 0x02};

struct FakeStub {
    bool pe32_plus = false;
    uint32_t config_at = 0x410;      // inside the one section (raw 0x400..0x600)
    uint32_t size_of_headers = 0x400;
    uint32_t first_raw = 0x400;
    bool second_signature = false;
    uint16_t configured = 0;
    Bytes trailing;                  // bytes after the section
    bool trailing_is_symbols = false;
    uint32_t certificate_size = 0;
};

inline constexpr uint32_t kFakeEntryPoint = 0x1234;

inline Bytes MakeFakeStub(const FakeStub& s = {}) {
    const uint32_t pe = 0x80;
    const uint32_t opt_size = s.pe32_plus ? 240 : 224;
    Bytes f(s.first_raw + 0x200, 0);
    f[0] = 'M';
    f[1] = 'Z';
    P32(f, 60, pe);
    P32(f, pe, 0x00004550);
    P16(f, pe + 4, s.pe32_plus ? 0x8664 : 0x14C);
    P16(f, pe + 6, 1);
    P16(f, pe + 20, static_cast<uint16_t>(opt_size));
    P16(f, pe + 22, 0x0102);
    const uint32_t o = pe + 24;
    P16(f, o, s.pe32_plus ? 0x20B : 0x10B);
    P32(f, o + 4, 0x200);     // SizeOfCode
    P32(f, o + 8, 0x200);     // SizeOfInitializedData
    P32(f, o + 16, kFakeEntryPoint);
    P32(f, o + 32, 0x1000);   // SectionAlignment
    P32(f, o + 36, 0x200);    // FileAlignment
    P32(f, o + 56, 0x2000);   // SizeOfImage
    P32(f, o + 60, s.size_of_headers);
    P32(f, o + 64, 0xDEADBEEF);  // CheckSum, to see it rewritten
    P16(f, o + 68, 2);           // GUI
    const uint32_t dirs = o + (s.pe32_plus ? 112 : 96);
    P32(f, dirs - 4, 16);
    P32(f, dirs + 4 * 8 + 4, s.certificate_size);
    const uint32_t sec = o + opt_size;
    std::memcpy(&f[sec], ".data\0\0\0", 8);
    P32(f, sec + 8, 0x200);
    P32(f, sec + 12, 0x1000);
    P32(f, sec + 16, 0x200);
    P32(f, sec + 20, s.first_raw);
    P32(f, sec + 36, 0xC0000040);
    std::memcpy(&f[s.config_at], kConfigSignature, 8);
    P16(f, s.config_at + 42, s.configured);
    if (s.second_signature) std::memcpy(&f[s.config_at + 0x100], kConfigSignature, 8);
    for (size_t i = 0x480; i < 0x4C0; ++i) f[i] = static_cast<uint8_t>(i * 37);  // some "code"
    if (s.trailing_is_symbols) P32(f, pe + 12, static_cast<uint32_t>(f.size()));
    if (s.trailing_is_symbols) P32(f, pe + 16, 3);
    f.insert(f.end(), s.trailing.begin(), s.trailing.end());
    return f;
}

// ---- ZIP archives byte by byte -----------------------------------------------
struct RawEntry {
    std::string name;
    Bytes data;               // stored as given (already compressed/encrypted)
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t time = 0x6000;
    uint16_t date = 0x5821;
    uint32_t crc = 0;
    uint32_t usize = 0;
    int descriptor = 0;       // 0 none, 12 without signature, 16 with
    bool local_zero = false;  // CRC and sizes 0 in the local header
    Bytes local_extra;
    Bytes central_extra;
    std::optional<uint32_t> central_csize;  // override
    std::optional<uint32_t> central_usize;
    std::optional<uint16_t> disk_start;
    uint16_t made_by = 0x031E;           // host in the high byte (3: Unix)
    uint32_t external = 0x81A40000;      // Unix mode in the high half, DOS attributes low
};

inline RawEntry Stored(const std::string& name, const Bytes& content) {
    RawEntry e;
    e.name = name;
    e.data = content;
    e.crc = Crc(content);
    e.usize = static_cast<uint32_t>(content.size());
    return e;
}

inline RawEntry Deflated(const std::string& name, const Bytes& content) {
    RawEntry e = Stored(name, content);
    e.method = 8;
    e.data = RawDeflate(content);
    return e;
}

struct RawZipOptions {
    Bytes prefix;
    Bytes comment;
    bool zip64_locator = false;
    std::optional<uint16_t> count_override;
    std::optional<uint16_t> disk;
};

inline Bytes MakeZip(const std::vector<RawEntry>& entries, const RawZipOptions& opt = {}) {
    Bytes z = opt.prefix;
    std::vector<uint32_t> offsets;
    for (const RawEntry& e : entries) {
        offsets.push_back(static_cast<uint32_t>(z.size() - opt.prefix.size()));
        A32(z, 0x04034B50);
        A16(z, 20);
        A16(z, e.flags);
        A16(z, e.method);
        A16(z, e.time);
        A16(z, e.date);
        A32(z, e.local_zero ? 0 : e.crc);
        A32(z, e.local_zero ? 0 : static_cast<uint32_t>(e.data.size()));
        A32(z, e.local_zero ? 0 : e.usize);
        A16(z, static_cast<uint16_t>(e.name.size()));
        A16(z, static_cast<uint16_t>(e.local_extra.size()));
        AStr(z, e.name);
        z.insert(z.end(), e.local_extra.begin(), e.local_extra.end());
        z.insert(z.end(), e.data.begin(), e.data.end());
        if (e.descriptor == 16) A32(z, 0x08074B50);
        if (e.descriptor) {
            A32(z, e.crc);
            A32(z, static_cast<uint32_t>(e.data.size()));
            A32(z, e.usize);
        }
    }
    const uint32_t cd = static_cast<uint32_t>(z.size() - opt.prefix.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const RawEntry& e = entries[i];
        A32(z, 0x02014B50);
        A16(z, e.made_by);
        A16(z, 20);
        A16(z, e.flags);
        A16(z, e.method);
        A16(z, e.time);
        A16(z, e.date);
        A32(z, e.crc);
        A32(z, e.central_csize.value_or(static_cast<uint32_t>(e.data.size())));
        A32(z, e.central_usize.value_or(e.usize));
        A16(z, static_cast<uint16_t>(e.name.size()));
        A16(z, static_cast<uint16_t>(e.central_extra.size()));
        A16(z, 0);
        A16(z, e.disk_start.value_or(0));
        A16(z, 0);
        A32(z, e.external);
        A32(z, offsets[i]);
        AStr(z, e.name);
        z.insert(z.end(), e.central_extra.begin(), e.central_extra.end());
    }
    const uint32_t cd_size = static_cast<uint32_t>(z.size() - opt.prefix.size()) - cd;
    if (opt.zip64_locator) {
        A32(z, 0x07064B50);
        A32(z, 0);
        A32(z, 0);
        A32(z, 0);
        A32(z, 1);
    }
    const uint16_t count = opt.count_override.value_or(static_cast<uint16_t>(entries.size()));
    A32(z, 0x06054B50);
    A16(z, opt.disk.value_or(0));
    A16(z, opt.disk.value_or(0));
    A16(z, count);
    A16(z, count);
    A32(z, cd_size);
    A32(z, cd);
    A16(z, static_cast<uint16_t>(opt.comment.size()));
    z.insert(z.end(), opt.comment.begin(), opt.comment.end());
    return z;
}

// ---- Reading a finished file as the extractor does ---------------------------
struct WalkedEntry {
    std::string name;
    uint16_t flags, method, time, date;
    uint32_t crc, csize, usize;
    Bytes data;
};

// Walks from `archive_offset` front to back: local entries (CRC and sizes from
// the local header, 16 bytes skipped after the data with bit 3), central
// records skipped, the end record ends the walk.  Returns an error text or "".
inline std::string WalkLikeExtractor(const Bytes& f, uint32_t archive_offset, std::vector<WalkedEntry>* out) {
    size_t at = archive_offset;
    while (true) {
        if (at + 4 > f.size()) return "short signature read at " + std::to_string(at);
        const uint32_t sig = G32(f, at);
        at += 4;
        if (sig == 0x04034B50) {
            if (at + 26 > f.size()) return "short local header";
            WalkedEntry e;
            e.flags = G16(f, at + 2);
            e.method = G16(f, at + 4);
            e.time = G16(f, at + 6);
            e.date = G16(f, at + 8);
            e.crc = G32(f, at + 10);
            e.csize = G32(f, at + 14);
            e.usize = G32(f, at + 18);
            const uint16_t n = G16(f, at + 22), x = G16(f, at + 24);
            if (n > 200) return "name too long";
            at += 26;
            e.name.assign(f.begin() + static_cast<ptrdiff_t>(at), f.begin() + static_cast<ptrdiff_t>(at + n));
            at += n + x;
            const bool dir = n > 0 && (e.name.back() == '/' || e.name.back() == '\\');
            const uint32_t take = dir ? (e.usize == 0 ? e.csize : 0) : e.csize;
            if (at + take > f.size()) return "data past the end";
            e.data.assign(f.begin() + static_cast<ptrdiff_t>(at), f.begin() + static_cast<ptrdiff_t>(at + take));
            at += take;
            if (e.flags & 8) {
                if (at + 16 > f.size() || G32(f, at) != 0x08074B50) return "no 16-byte descriptor after " + e.name;
                if (G32(f, at + 4) != e.crc || G32(f, at + 8) != e.csize || G32(f, at + 12) != e.usize) {
                    return "descriptor of " + e.name + " disagrees with its local header";
                }
                at += 16;
            }
            out->push_back(std::move(e));
        } else if (sig == 0x02014B50) {
            if (at + 42 > f.size()) return "short central record";
            at += 42 + G16(f, at + 24) + G16(f, at + 26) + G16(f, at + 28);
        } else if (sig == 0x06054B50) {
            return "";
        } else {
            return "unexpected signature at " + std::to_string(at - 4);
        }
    }
}

// Checks that every offset stored in the archive is absolute in the file:
// the central directory offset and each local header offset.
inline std::string CheckAbsoluteOffsets(const Bytes& f, uint32_t end_record) {
    if (G32(f, end_record) != 0x06054B50) return "no end record";
    const uint16_t count = G16(f, end_record + 10);
    size_t cd = G32(f, end_record + 16);
    if (cd + G32(f, end_record + 12) != end_record) return "central directory offset is not absolute";
    for (uint16_t i = 0; i < count; ++i) {
        if (G32(f, cd) != 0x02014B50) return "no central record at its offset";
        const uint32_t local = G32(f, cd + 42);
        if (G32(f, local) != 0x04034B50) return "central record " + std::to_string(i) + " points off a local header";
        if (G16(f, local + 26) != G16(f, cd + 28) ||
            std::memcmp(&f[local + 30], &f[cd + 46], G16(f, cd + 28)) != 0) {
            return "central record " + std::to_string(i) + " points at another entry";
        }
        cd += 46 + G16(f, cd + 28) + G16(f, cd + 30) + G16(f, cd + 32);
    }
    return "";
}

// ---- Traditional decryption, written independently of the builder ------------
struct Decryptor {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    explicit Decryptor(const std::string& pw) {
        for (unsigned char c : pw) Update(c);
    }
    static uint32_t CrcByte(uint32_t reg, uint8_t c) {
        reg ^= c;
        for (int i = 0; i < 8; ++i) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
        return reg;
    }
    void Update(uint8_t c) {
        k0 = CrcByte(k0, c);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcByte(k2, static_cast<uint8_t>(k1 >> 24));
    }
    uint8_t Next(uint8_t cipher) {
        const uint16_t t = static_cast<uint16_t>(k2 | 2);
        const uint8_t plain = cipher ^ static_cast<uint8_t>((static_cast<uint32_t>(t) * (t ^ 1)) >> 8);
        Update(plain);
        return plain;
    }
};

// ---- Scratch folder ---------------------------------------------------------
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        char templ[] = "/tmp/ondrix-builder-test-XXXXXX";
        path = mkdtemp(templ);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    WriteText(path, std::string(bytes.begin(), bytes.end()));
}

// The names in a folder, sorted.
inline std::vector<std::string> ListFolder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace buildertest
