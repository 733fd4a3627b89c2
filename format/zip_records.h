// The layout of the ZIP records the extractor reads and the builder writes:
// their lengths, the general purpose flags, methods and hosts, and the
// offsets of the fields that are looked up rather than read in order.
// Records are otherwise read front to back with FieldReader.
#pragma once

#include <cstdint>

#include "format/le.h"

// Record lengths, the 4-byte signature included; a "body" is what follows
// the signature.
inline constexpr uint32_t kSignatureSize = 4;
inline constexpr uint32_t kLocalHeaderSize = 30;
inline constexpr uint32_t kLocalHeaderBodySize = kLocalHeaderSize - kSignatureSize;
inline constexpr uint32_t kCentralRecordSize = 46;
inline constexpr uint32_t kCentralRecordBodySize = kCentralRecordSize - kSignatureSize;
inline constexpr uint32_t kEndRecordSize = 22;
inline constexpr uint32_t kEndRecordBodySize = kEndRecordSize - kSignatureSize;
inline constexpr uint32_t kDescriptorSize = 16;       // signature, CRC, both sizes
inline constexpr uint32_t kZip64DescriptorSize = 24;  // the same with 64-bit sizes, after a ZIP64 entry
inline constexpr uint32_t kZip64LocatorSize = 20;     // lies just before a ZIP64 archive's end record
// The ZIP64 end record, which lies just before the locator: its fixed part
// (the builder writes no more; the size field after the signature counts
// what follows that field).
inline constexpr uint32_t kZip64EndRecordSize = 56;
inline constexpr uint32_t kEncryptionHeaderSize = 12;

// The largest value of a 16-bit length or count; 0xFFFF and 0xFFFFFFFF in a
// count, size or offset mark a ZIP64 archive.
inline constexpr uint32_t kMaxField16 = 0xFFFF;
inline constexpr uint32_t kZip64Marker32 = 0xFFFFFFFFu;

// General purpose flags.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDescriptor = 0x0008;  // sizes and CRC follow the data
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagUtf8 = 0x0800;
inline constexpr uint16_t kFlagMaskedHeaders = 0x2000;

// Compression methods.
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// "Version needed to extract": 1.0 for stored entries and folders, 2.0 for
// deflate and encryption.
inline constexpr uint16_t kVersionPlain = 10;
inline constexpr uint16_t kVersionDeflate = 20;

// The host system in the high byte of "version made by": the DOS-like ones
// keep the DOS attribute byte in the external attributes, Unix its file mode
// in their upper half.
inline constexpr uint8_t kHostDos = 0, kHostUnix = 3, kHostHpfs = 6, kHostNtfs = 11, kHostVfat = 14;
// No host known: the name comes from a local header alone.
inline constexpr uint8_t kHostUnknown = 0xFF;
// DOS and Windows, whose archivers write names without the UTF-8 flag in
// an OEM code page.
inline constexpr bool IsDosLikeHost(uint8_t host) {
    return host < 32 && ((1u << kHostDos | 1u << kHostHpfs | 1u << kHostNtfs | 1u << kHostVfat) >> host & 1u);
}
inline constexpr uint32_t kDosDirectoryAttribute = 0x10;
inline constexpr uint32_t kUnixTypeMask = 0170000, kUnixDirectory = 0040000;

// Extra field blocks: a 16-bit id and a 16-bit length before the data.
inline constexpr uint32_t kExtraBlockHeaderSize = 4;
inline constexpr uint16_t kExtraZip64 = 0x0001;
// The longest central extra field the extractor reads; it passes a longer
// one over unread, so a central record that marks ZIP64 values in one is
// damaged to it, and the builder writes none.
inline constexpr uint32_t kMaxCentralExtraRead = 12288;

// Fields looked up by their offset from the record's signature: the ones
// filled in once a record has been placed, and the entry count.
inline constexpr uint32_t kCentralHostAt = 5;  // the high byte of "version made by"
inline constexpr uint32_t kCentralFlagsAt = 8;
inline constexpr uint32_t kCentralSizesAt = 20;       // the compressed size, then the uncompressed one
inline constexpr uint32_t kCentralNameLengthAt = 28;  // then the extra field's and the comment's
inline constexpr uint32_t kCentralDiskStartAt = 34;
inline constexpr uint32_t kCentralLocalOffsetAt = 42;
inline constexpr uint32_t kEndDiskAt = 4;
inline constexpr uint32_t kEndEntriesHereAt = 8;  // central records on this disk
inline constexpr uint32_t kEndEntryCountAt = 10;  // central records in all
inline constexpr uint32_t kEndDirectorySizeAt = 12;
inline constexpr uint32_t kEndDirectoryOffsetAt = 16;
inline constexpr uint32_t kEndCommentLengthAt = 20;
inline constexpr uint32_t kZip64EndDirectorySizeAt = 40;
inline constexpr uint32_t kZip64EndDirectoryOffsetAt = 48;
inline constexpr uint32_t kZip64LocatorEndOffsetAt = 8;  // where the ZIP64 end record lies

// The values a record's fixed fields mark as ZIP64, taken from its ZIP64
// extra field (id kExtraZip64) in `extra`: `values` holds the fixed fields'
// values in the field's order (uncompressed size, compressed size, local
// header offset, disk number start: as many as the record has, a local
// header the two sizes, a central record all four).  A size or the offset
// is marked with kZip64Marker32 and replaced by the field's next 8 bytes;
// the disk number start (values[3]) with kMaxField16, and replaced by the
// next 4.  ZIP64_DAMAGED when a marked value has no room in the field, or
// there is no field; the record is then damaged.
enum Zip64Verdict : int { ZIP64_DAMAGED = -1, ZIP64_NO_FIELD = 0, ZIP64_FIELD = 1 };
Zip64Verdict TakeZip64Values(const uint8_t* extra, uint32_t extra_length, uint64_t* values, uint32_t count);

// The records that end an archive, read as one piece: the end record with
// what lies before it, where a ZIP64 archive has its locator and, before
// that, the fixed part of its ZIP64 end record.
inline constexpr uint32_t kEndRecordsRead = kZip64EndRecordSize + kZip64LocatorSize + kEndRecordSize;
// Where the central directory starts, from `records` read so that the end
// record at `end_at` ends them: right before the end record, or in a ZIP64
// archive right before the ZIP64 end record.  false when the end record is
// not there, a locator has no ZIP64 end record before it, or a directory
// size only a ZIP64 end record can give has none.  (The signatures must be
// built.)
bool FindDirectoryStart(const uint8_t* records, uint64_t end_at, uint64_t* start);

// Reads a record's fields one after the other, in the order they are laid
// out.  The caller has made sure the record lies whole in memory.
class FieldReader {
public:
    explicit FieldReader(const uint8_t* at) : at_(at) {}
    uint16_t u16() {
        const uint16_t v = ReadLe16(at_);
        at_ += 2;
        return v;
    }
    uint32_t u32() {
        const uint32_t v = ReadLe32(at_);
        at_ += 4;
        return v;
    }
    void skip(uint32_t count) { at_ += count; }
    const uint8_t* here() const { return at_; }

private:
    const uint8_t* at_;
};
