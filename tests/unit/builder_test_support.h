// Helpers of the builder tests: a minimal fake stub (PE32 or PE32+ with one
// data section holding an unfilled configuration block), ZIP archives written
// byte by byte with every field under the test's control, a reader that walks
// a finished file the way the extractor does.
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
#include "tests/unit/zip_fixture.h"

namespace buildertest {

using ondrix::Bytes;
using namespace zipfixture;

// The string's bytes as they are, with no terminating zero.
inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs of 64 bytes alternate: bytes 0–63 come from the generator's top byte, 64–127 are letters
// cycling through 'a'..'g' by i % 7, and so on. Data of any size then has parts deflate shrinks
// and parts it does not.
inline Bytes Sample(size_t size, uint32_t seed = 7) {
    Bytes out(size);
    // The seed is multiplied by 2654435761 so that neighbouring seeds give unrelated sequences.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345;
        out[i] = (i / 64) % 2 ? static_cast<uint8_t>('a' + i % 7) : static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Inflates a raw deflate stream, allowing one byte past the expected size so that too long an
// output shows up as a mismatch.
inline Bytes RawInflate(const Bytes& in, size_t expected) {
    return InflateRawStream(in.data(), in.size(), expected + 1).bytes;
}

// ---- Fake stub ------------------------------------------------------------
constexpr uint8_t kConfigSignature[8] = {'X', 'K', 'Q', 0x01, 's', 'f', 'x', 0x02};

// The shape of the fake PE file; the defaults give a PE32 whose one section holds its raw data at
// 0x400..0x600.
struct FakeStub {
    bool pe32_plus = false;
    // Where the configuration signature is written; the block's field at +42 gets the configured
    // value.
    uint32_t config_at = 0x410;  // inside the one section (raw 0x400..0x600)
    uint32_t size_of_headers = 0x400;
    uint32_t first_raw = 0x400;
    // Writes a second copy of the signature 0x100 bytes after the first.
    bool second_signature = false;
    uint16_t configured = 0;
    Bytes trailing;  // bytes after the section
    // When set, the COFF symbol table pointer is aimed at the trailing bytes, with a count of 3.
    bool trailing_is_symbols = false;
    // The size written to the certificate table entry of the data directories; no certificate
    // bytes are written.
    uint32_t certificate_size = 0;
};

inline constexpr uint32_t kFakeEntryPoint = 0x1234;

// The image is headers up to first_raw and then the section's 0x200 raw bytes; the trailing bytes
// come after those.
inline Bytes MakeFakeStub(const FakeStub& s = {}) {
    // The PE signature sits at 0x80, and e_lfanew at offset 60 of the MZ header points to it.
    const uint32_t pe = 0x80;
    // The optional header is 224 bytes in PE32 and 240 in PE32+, since some of its fields widen to
    // 64 bits.
    const uint32_t opt_size = s.pe32_plus ? 240 : 224;
    Bytes f(s.first_raw + 0x200, 0);
    f[0] = 'M';
    f[1] = 'Z';
    Set32(f, 60, pe);
    Set32(f, pe, 0x00004550);
    // Machine 0x8664 (x64) or 0x14C (i386), and one section.
    Set16(f, pe + 4, s.pe32_plus ? 0x8664 : 0x14C);
    Set16(f, pe + 6, 1);
    Set16(f, pe + 20, static_cast<uint16_t>(opt_size));
    // Characteristics 0x0102: an executable image for a 32-bit machine.
    Set16(f, pe + 22, 0x0102);
    const uint32_t o = pe + 24;
    // Optional header magic: 0x20B for PE32+, 0x10B for PE32.
    Set16(f, o, s.pe32_plus ? 0x20B : 0x10B);
    Set32(f, o + 4, 0x200);  // SizeOfCode
    Set32(f, o + 8, 0x200);  // SizeOfInitializedData
    Set32(f, o + 16, kFakeEntryPoint);
    Set32(f, o + 32, 0x1000);  // SectionAlignment
    Set32(f, o + 36, 0x200);   // FileAlignment
    Set32(f, o + 56, 0x2000);  // SizeOfImage
    Set32(f, o + 60, s.size_of_headers);
    Set32(f, o + 64, 0xDEADBEEF);  // CheckSum, to see it rewritten
    Set16(f, o + 68, 2);           // GUI
    // The data directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one;
    // NumberOfRvaAndSizes, just before them, is set to 16.
    const uint32_t dirs = o + (s.pe32_plus ? 112 : 96);
    Set32(f, dirs - 4, 16);
    // Entry 4 of the data directories is the certificate table; +4 is its size field.
    Set32(f, dirs + 4 * 8 + 4, s.certificate_size);
    // The section table follows the optional header directly.
    const uint32_t sec = o + opt_size;
    std::memcpy(&f[sec], ".data\0\0\0", 8);
    // Virtual size 0x200 at RVA 0x1000, with 0x200 raw bytes starting at first_raw.
    Set32(f, sec + 8, 0x200);
    Set32(f, sec + 12, 0x1000);
    Set32(f, sec + 16, 0x200);
    Set32(f, sec + 20, s.first_raw);
    // Flags 0xC0000040: initialized data, readable and writable.
    Set32(f, sec + 36, 0xC0000040);
    std::memcpy(&f[s.config_at], kConfigSignature, 8);
    Set16(f, s.config_at + 42, s.configured);
    if (s.second_signature) std::memcpy(&f[s.config_at + 0x100], kConfigSignature, 8);
    // Bytes 0x480..0x4BF get a pattern, so the section is not all zeros and changes to it show.
    for (size_t i = 0x480; i < 0x4C0; ++i) f[i] = static_cast<uint8_t>(i * 37);  // some "code"
    // Pointer to the symbol table (PE header +12), set to the end of the image, where the trailing
    // bytes begin.
    if (s.trailing_is_symbols) Set32(f, pe + 12, static_cast<uint32_t>(f.size()));
    if (s.trailing_is_symbols) Set32(f, pe + 16, 3);
    // The trailing bytes are appended after the section, beyond the headers' view of the file.
    f.insert(f.end(), s.trailing.begin(), s.trailing.end());
    return f;
}

// ---- ZIP archives byte by byte -----------------------------------------------
struct RawEntry {
    std::string name;
    // Written as given, so a test can put in bytes that do not match crc or usize.
    Bytes data;  // stored as given (already compressed/encrypted)
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t time = 0x6000;
    uint16_t date = 0x5821;
    uint32_t crc = 0;
    uint32_t usize = 0;
    // Written after the data: 12 bytes without the descriptor signature, 16 with it.
    int descriptor = 0;       // 0 none, 12 without signature, 16 with
    // Zeroes CRC and sizes in the local header only; the central record keeps the real values.
    bool local_zero = false;  // CRC and sizes 0 in the local header
    Bytes local_extra;
    Bytes central_extra;
    // When set, the central record gets this compressed size instead of the data's length.
    std::optional<uint32_t> central_csize;  // override
    std::optional<uint32_t> central_usize;
    std::optional<uint16_t> disk_start;
    // Low byte 0x1E is version 30.
    uint16_t made_by = 0x031E;       // host in the high byte (3: Unix)
    // High half 0x81A4 is mode 0100644, a regular file readable by all and writable by its owner.
    uint32_t external = 0x81A40000;  // Unix mode in the high half, DOS attributes low
};

// Method 0, with the CRC and size of the content itself.
inline RawEntry Stored(const std::string& name, const Bytes& content) {
    RawEntry e;
    e.name = name;
    e.data = content;
    e.crc = Crc(content);
    e.usize = static_cast<uint32_t>(content.size());
    return e;
}

// Keeps the CRC and size of the plain content from Stored, then replaces the data with its raw
// deflate and sets method 8.
inline RawEntry Deflated(const std::string& name, const Bytes& content) {
    RawEntry e = Stored(name, content);
    e.method = 8;
    e.data = RawDeflate(content);
    return e;
}

struct RawZipOptions {
    // Bytes put in front of the archive; the offsets in the archive do not count them.
    Bytes prefix;
    Bytes comment;
    bool zip64_locator = false;
    // When set, replaces both entry counts in the end record.
    std::optional<uint16_t> count_override;
    std::optional<uint16_t> disk;
};

// Local headers with their data (and descriptors) come first, then one central record per entry in
// the same order, an optional ZIP64 locator, and the end record.
inline Bytes MakeZip(const std::vector<RawEntry>& entries, const RawZipOptions& opt = {}) {
    Bytes z = opt.prefix;
    std::vector<uint32_t> offsets;
    for (const RawEntry& e : entries) {
        // Offsets are measured from the archive's own start, after the prefix.
        offsets.push_back(Size32(z.size() - opt.prefix.size()));
        LocalHeader h;
        h.flags = e.flags;
        h.method = e.method;
        h.time = e.time;
        h.date = e.date;
        h.crc = e.local_zero ? 0 : e.crc;
        h.compressed = e.local_zero ? 0 : Size32(e.data.size());
        h.uncompressed = e.local_zero ? 0 : e.usize;
        h.name = e.name;
        h.extra = e.local_extra;
        AppendLocalHeader(z, h);
        AppendBytes(z, e.data);
        // The descriptor repeats the real CRC and sizes even when the local header holds zeros.
        if (e.descriptor) AppendDescriptor(z, e.crc, Size32(e.data.size()), e.usize, e.descriptor == 16);
    }
    const uint32_t cd = Size32(z.size() - opt.prefix.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const RawEntry& e = entries[i];
        CentralRecord c;
        c.made_by = e.made_by;
        c.flags = e.flags;
        c.method = e.method;
        c.time = e.time;
        c.date = e.date;
        c.crc = e.crc;
        // The central compressed size defaults to the data's real length; the uncompressed size
        // defaults to usize.
        c.compressed = e.central_csize.value_or(Size32(e.data.size()));
        c.uncompressed = e.central_usize.value_or(e.usize);
        c.name = e.name;
        c.extra = e.central_extra;
        c.disk_start = e.disk_start.value_or(0);
        c.external = e.external;
        c.local_offset = offsets[i];
        AppendCentralRecord(z, c);
    }
    if (opt.zip64_locator) AppendZip64Locator(z);
    EndRecord end;
    // The same disk number goes into both of the end record's disk fields.
    end.disk = end.central_disk = opt.disk.value_or(0);
    // Both counts get the same value, the override or the real count.
    end.entries_here = end.entries = opt.count_override.value_or(Size16(entries.size()));
    end.central_size = Size32(z.size() - opt.prefix.size()) - cd;
    end.central_offset = cd;
    end.comment = opt.comment;
    AppendEndRecord(z, end);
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
    // at moves from one record to the next; after each signature it points just past those 4
    // bytes.
    size_t at = archive_offset;
    while (true) {
        // A walk that runs off the file before an end record is an error, not an empty result.
        if (at + 4 > f.size()) return "short signature read at " + std::to_string(at);
        const uint32_t sig = Get32(f, at);
        at += 4;
        if (sig == kSigLocal) {
            // The rest of a local header is 26 bytes after its signature.
            if (at + 26 > f.size()) return "short local header";
            WalkedEntry e;
            e.flags = Get16(f, at + 2);
            e.method = Get16(f, at + 4);
            e.time = Get16(f, at + 6);
            e.date = Get16(f, at + 8);
            e.crc = Get32(f, at + 10);
            e.csize = Get32(f, at + 14);
            e.usize = Get32(f, at + 18);
            // n is the name length and x the extra field length; the extra field is skipped, never
            // read.
            const uint16_t n = Get16(f, at + 22), x = Get16(f, at + 24);
            // Names over 200 bytes are refused.
            if (n > 200) return "name too long";
            at += 26;
            e.name.assign(f.begin() + static_cast<ptrdiff_t>(at), f.begin() + static_cast<ptrdiff_t>(at + n));
            at += n + x;
            // A name ending in '/' or '\\' is a folder.
            const bool dir = n > 0 && (e.name.back() == '/' || e.name.back() == '\\');
            // A folder's data is taken only when it claims an uncompressed size of 0, and then it
            // takes its compressed size; a folder with usize 0 and csize 12 takes 12 bytes, one
            // with usize 5 takes none.
            const uint32_t take = dir ? (e.usize == 0 ? e.csize : 0) : e.csize;
            if (at + take > f.size()) return "data past the end";
            e.data.assign(f.begin() + static_cast<ptrdiff_t>(at), f.begin() + static_cast<ptrdiff_t>(at + take));
            at += take;
            // Bit 3: the data is followed by a 16-byte descriptor with its signature, and its CRC
            // and sizes must equal the local header's, since the walk has already used those.
            if (e.flags & 8) {
                if (at + 16 > f.size() || Get32(f, at) != kSigDescriptor)
                    return "no 16-byte descriptor after " + e.name;
                if (Get32(f, at + 4) != e.crc || Get32(f, at + 8) != e.csize || Get32(f, at + 12) != e.usize) {
                    return "descriptor of " + e.name + " disagrees with its local header";
                }
                at += 16;
            }
            out->push_back(std::move(e));
        } else if (sig == kSigCentral) {
            if (at + 42 > f.size()) return "short central record";
            // A central record has 42 fixed bytes after its signature, then a name, an extra field
            // and a comment, whose lengths sit at +24, +26 and +28.
            at += 42u + Get16(f, at + 24) + Get16(f, at + 26) + Get16(f, at + 28);
        } else if (sig == kSigEnd) {
            // The end record ends the walk; anything after it is not read.
            return "";
        } else {
            return "unexpected signature at " + std::to_string(at - 4);
        }
    }
}

// Checks that every offset stored in the archive is absolute in the file:
// the central directory offset and each local header offset.
inline std::string CheckAbsoluteOffsets(const Bytes& f, size_t end_record) {
    // end_record is the absolute position of the end record in the file.
    if (Get32(f, end_record) != kSigEnd) return "no end record";
    // The total entry count at +10 of the end record.
    const uint16_t count = Get16(f, end_record + 10);
    size_t cd = Get32(f, end_record + 16);
    // The directory offset plus its size (+12) must land exactly on the end record, which holds
    // only when the offset counts from the start of the file.
    if (cd + Get32(f, end_record + 12) != end_record) return "central directory offset is not absolute";
    for (uint16_t i = 0; i < count; ++i) {
        if (Get32(f, cd) != kSigCentral) return "no central record at its offset";
        // Each central record's local header offset, at +42, must point at a local signature in
        // the same file.
        const uint32_t local = Get32(f, cd + 42);
        if (Get32(f, local) != kSigLocal) return "central record " + std::to_string(i) + " points off a local header";
        // The local header's name must have the central record's length and bytes, so an offset
        // that points at a different entry is caught.
        if (Get16(f, local + 26) != Get16(f, cd + 28) ||
            std::memcmp(&f[local + 30], &f[cd + 46], Get16(f, cd + 28)) != 0) {
            return "central record " + std::to_string(i) + " points at another entry";
        }
        // 46 fixed bytes plus the name, extra field and comment lengths at +28, +30 and +32.
        cd += 46u + Get16(f, cd + 28) + Get16(f, cd + 30) + Get16(f, cd + 32);
    }
    return "";
}

// ---- Scratch folder ---------------------------------------------------------
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        char templ[] = "/tmp/ondrix-builder-test-XXXXXX";
        // mkdtemp fills in the XXXXXX of the template in place and creates the folder.
        path = mkdtemp(templ);
    }
    ~ScratchDir() {
        std::error_code ec;
        // Through an error_code, so the destructor never throws, even when the folder is already
        // gone.
        std::filesystem::remove_all(path, ec);
    }
};

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode writes the bytes unchanged; the parent folders are created first.
    std::ofstream(path, std::ios::binary) << text;
}
inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    WriteText(path, std::string(bytes.begin(), bytes.end()));
}

// The names in a folder, sorted.
inline std::vector<std::string> ListFolder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    // Sorted, because directory_iterator gives no fixed order and listings are compared.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace buildertest
