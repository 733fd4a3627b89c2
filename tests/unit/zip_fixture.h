// The one writer of ZIP records for every test: little-endian fields, the
// local header, data descriptor, central record and end record with every
// field under the test's control, and the traditional cipher.  Lengths,
// flags and the cipher's steps come from the format headers the program
// itself uses; what the tests choose is only the values.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/cipher.h"
#include "format/crc32.h"
#include "format/le.h"
#include "format/zip_records.h"

namespace zipfixture {

using Bytes = std::vector<uint8_t>;

// Record signatures as numbers (the program assembles its own at run time).
inline constexpr uint32_t kSigLocal = 0x04034B50;
inline constexpr uint32_t kSigCentral = 0x02014B50;
inline constexpr uint32_t kSigEnd = 0x06054B50;
inline constexpr uint32_t kSigDescriptor = 0x08074B50;
inline constexpr uint32_t kSigZip64Locator = 0x07064B50;
inline constexpr uint32_t kSigZip64End = 0x06064B50;

// ---- Little-endian fields -------------------------------------------------------
// Get and Set check the range: a test that reads past a record fails loudly.
inline uint16_t Get16(const Bytes& b, size_t at) {
    (void)b.at(at + 1);
    return ReadLe16(&b[at]);
}
inline uint32_t Get32(const Bytes& b, size_t at) {
    (void)b.at(at + 3);
    return ReadLe32(&b[at]);
}
inline void Set16(Bytes& b, size_t at, uint16_t v) {
    (void)b.at(at + 1);
    WriteLe16(&b[at], v);
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
    (void)b.at(at + 3);
    WriteLe32(&b[at], v);
}
inline void Set64(Bytes& b, size_t at, uint64_t v) {
    Set32(b, at, static_cast<uint32_t>(v));
    Set32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
inline void Append16(Bytes& b, uint16_t v) {
    b.resize(b.size() + 2);
    WriteLe16(&b[b.size() - 2], v);
}
inline void Append32(Bytes& b, uint32_t v) {
    b.resize(b.size() + 4);
    WriteLe32(&b[b.size() - 4], v);
}
inline void Append64(Bytes& b, uint64_t v) {
    Append32(b, static_cast<uint32_t>(v));
    Append32(b, static_cast<uint32_t>(v >> 32));
}
inline void AppendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void AppendText(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

inline uint16_t Size16(size_t n) { return static_cast<uint16_t>(n); }
inline uint32_t Size32(size_t n) { return static_cast<uint32_t>(n); }

// The CRC by zlib, independent of the program's table.
inline uint32_t Crc(const Bytes& data) {
    return static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// ---- Records --------------------------------------------------------------------
struct LocalHeader {
    uint16_t version = kVersionDeflate;
    uint16_t flags = 0;
    uint16_t method = kMethodStored;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t compressed = 0;
    uint32_t uncompressed = 0;
    std::string name;
    Bytes extra;
};

// The fields local headers and central records share, from "version
// needed" to the name's length.
inline void AppendSharedFields(Bytes& z, const LocalHeader& r) {
    Append16(z, r.version);
    Append16(z, r.flags);
    Append16(z, r.method);
    Append16(z, r.time);
    Append16(z, r.date);
    Append32(z, r.crc);
    Append32(z, r.compressed);
    Append32(z, r.uncompressed);
    Append16(z, Size16(r.name.size()));
}

inline void AppendLocalHeader(Bytes& z, const LocalHeader& h) {
    Append32(z, kSigLocal);
    AppendSharedFields(z, h);
    Append16(z, Size16(h.extra.size()));
    AppendText(z, h.name);
    AppendBytes(z, h.extra);
}

// The data descriptor after an entry's data: 16 bytes with its signature, 12
// without.
inline void AppendDescriptor(Bytes& z, uint32_t crc, uint32_t compressed, uint32_t uncompressed,
                             bool signature = true) {
    if (signature) Append32(z, kSigDescriptor);
    Append32(z, crc);
    Append32(z, compressed);
    Append32(z, uncompressed);
}
// The same after an entry with a ZIP64 extra field: 64-bit sizes, 24 bytes
// with its signature, 20 without.
inline void AppendDescriptor64(Bytes& z, uint32_t crc, uint64_t compressed, uint64_t uncompressed,
                               bool signature = true) {
    if (signature) Append32(z, kSigDescriptor);
    Append32(z, crc);
    Append64(z, compressed);
    Append64(z, uncompressed);
}

// A central record holds what its local header holds, and more.
struct CentralRecord : LocalHeader {
    uint16_t made_by = kVersionDeflate;  // host in the high byte
    std::string comment;
    uint16_t disk_start = 0;
    uint16_t internal = 0;
    uint32_t external = 0;
    uint32_t local_offset = 0;
};

inline void AppendCentralRecord(Bytes& z, const CentralRecord& c) {
    Append32(z, kSigCentral);
    Append16(z, c.made_by);
    AppendSharedFields(z, c);
    Append16(z, Size16(c.extra.size()));
    Append16(z, Size16(c.comment.size()));
    Append16(z, c.disk_start);
    Append16(z, c.internal);
    Append32(z, c.external);
    Append32(z, c.local_offset);
    AppendText(z, c.name);
    AppendBytes(z, c.extra);
    AppendText(z, c.comment);
}

struct EndRecord {
    uint16_t disk = 0;
    uint16_t central_disk = 0;
    uint16_t entries_here = 0;
    uint16_t entries = 0;
    uint32_t central_size = 0;
    uint32_t central_offset = 0;
    Bytes comment;
};

inline void AppendEndRecord(Bytes& z, const EndRecord& e) {
    Append32(z, kSigEnd);
    Append16(z, e.disk);
    Append16(z, e.central_disk);
    Append16(z, e.entries_here);
    Append16(z, e.entries);
    Append32(z, e.central_size);
    Append32(z, e.central_offset);
    Append16(z, Size16(e.comment.size()));
    AppendBytes(z, e.comment);
}

// The ZIP64 end record (its fixed 56 bytes, `extensible` after them) and
// the locator that follows it, saying where it lies (`end_offset`, counted
// as the archive's other offsets are); by default pointing nowhere in
// particular.
struct Zip64End {
    uint64_t entries = 0;
    uint64_t central_size = 0;
    uint64_t central_offset = 0;
    Bytes extensible;
};

inline void AppendZip64End(Bytes& z, const Zip64End& e) {
    Append32(z, kSigZip64End);
    Append64(z, kZip64EndRecordSize - 12 + e.extensible.size());
    Append16(z, 45);
    Append16(z, 45);
    Append32(z, 0);  // this disk
    Append32(z, 0);  // the directory's disk
    Append64(z, e.entries);
    Append64(z, e.entries);
    Append64(z, e.central_size);
    Append64(z, e.central_offset);
    AppendBytes(z, e.extensible);
}

inline void AppendZip64Locator(Bytes& z, uint64_t end_offset = 0) {
    Append32(z, kSigZip64Locator);
    Append32(z, 0);
    Append64(z, end_offset);
    Append32(z, 1);
}

// ---- Extra fields ---------------------------------------------------------------
// A ZIP64 extra field (0x0001) holding `values` in 64 bits each, in the
// order given (the format's: uncompressed size, compressed size, local
// header offset), then the disk number start in 32 bits when one is given.
inline Bytes Zip64Extra(const std::vector<uint64_t>& values, std::optional<uint32_t> disk_start = {}) {
    Bytes field;
    Append16(field, kExtraZip64);
    Append16(field, Size16(8 * values.size() + (disk_start ? 4 : 0)));
    for (uint64_t v : values) Append64(field, v);
    if (disk_start) Append32(field, *disk_start);
    return field;
}

// A Unicode Path field (0x7075, version 1) giving `utf8` for the stored name
// `stored`; `crc_change` makes its CRC that of another name.
inline Bytes UnicodePathExtra(const std::string& stored, const std::string& utf8, uint32_t crc_change = 0) {
    Bytes field;
    Append16(field, 0x7075);
    Append16(field, Size16(5 + utf8.size()));
    field.push_back(1);
    Append32(field, Crc(Bytes(stored.begin(), stored.end())) ^ crc_change);
    AppendText(field, utf8);
    return field;
}

// ---- Traditional encryption -------------------------------------------------------
class ZipCipher {
public:
    explicit ZipCipher(const std::string& password) {
        MakeCrcTable();
        CipherInit(keys_, password.data(), Size32(password.size()));
    }
    Bytes Encrypt(const Bytes& plain) {
        Bytes out;
        out.reserve(plain.size());
        for (uint8_t p : plain) {
            out.push_back(static_cast<uint8_t>(p ^ CipherStreamByte(keys_)));
            CipherUpdate(keys_, p);
        }
        return out;
    }
    uint8_t DecryptByte(uint8_t c) {
        const uint8_t p = static_cast<uint8_t>(c ^ CipherStreamByte(keys_));
        CipherUpdate(keys_, p);
        return p;
    }
    Bytes Decrypt(const Bytes& encrypted) {
        Bytes out;
        out.reserve(encrypted.size());
        for (uint8_t c : encrypted) out.push_back(DecryptByte(c));
        return out;
    }

private:
    CipherKeys keys_{};
};

// The CRC of n zeros (the data of an entry left as a hole in a sparse
// file), from zlib's combination of CRCs by doubling.
inline uint32_t ZerosCrc(uint64_t n) {
    uint32_t result = 0;
    const Bytes zero(1, 0);
    uint32_t power = static_cast<uint32_t>(::crc32(0, zero.data(), 1));  // of 1 zero
    for (uint64_t length = 1; n != 0; n >>= 1, length *= 2) {
        if (n & 1) {
            result = static_cast<uint32_t>(::crc32_combine(result, power, static_cast<z_off_t>(length)));
        }
        power = static_cast<uint32_t>(::crc32_combine(power, power, static_cast<z_off_t>(length)));
    }
    return result;
}

}  // namespace zipfixture
