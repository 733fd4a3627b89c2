// Writing an archive's records: local headers, data descriptors, central
// records and the end records, and whole archives at a base offset.  ZIP64
// records are written only where a value reaches its limit, so an archive
// that needs none is written as a plain ZIP.
#include <algorithm>

#include "builder/zip/zip_model.h"
#include "format/signatures.h"

namespace ondrix {

// The lambda calls BuildZipSignatures before reading the SIG_ values, and as a function-local
// static it runs only on the first call, so every record writer below shares one set.
const ZipSignatureSet& ZipSignatures() {
    static const ZipSignatureSet set = [] {
        BuildZipSignatures();
        return ZipSignatureSet{SIG_LOCAL_HEADER, SIG_CENTRAL_HEADER, SIG_END_RECORD, SIG_SPANNING};
    }();
    return set;
}

namespace {

// The values of a central record's ZIP64 field, in the format's order.
struct CentralValues {
    // Each flag is set when that value has to move into the central ZIP64 field. Count gives how
    // many 8-byte values the field then holds, from 0 to 3.
    bool usize = false;
    bool csize = false;
    bool offset = false;
    uint32_t Count() const { return (usize ? 1u : 0u) + (csize ? 1u : 0u) + (offset ? 1u : 0u); }
};

// Sizes are judged against limits.size and the local offset against limits.offset. RecordOf sets
// r.zip64 from the same two size tests, so a size that needs the field while r.zip64 is false
// means the record was built inconsistently, and that is reported as an internal error.
CentralValues CentralZip64(const ZipEntry& e, const EntryRecord& r, const Zip64Limits& limits) {
    CentralValues v;
    v.usize = e.uncompressed_size >= limits.size;
    v.csize = r.compressed_size >= limits.size;
    v.offset = r.local_offset >= limits.offset;
    if ((v.usize || v.csize) && !r.zip64) {
        throw BuildError("internal error: entry " + QuotedName(e.name) + " lacks the ZIP64 field it needs");
    }
    // The extractor passes a longer extra field over, and would find the
    // record damaged.
    const uint64_t extra = e.central_extra.size() + kExtraBlockHeaderSize + 8 * v.Count();
    // The check runs only when a ZIP64 field is added. For example, three values add the block
    // header and 24 bytes to the entry's own central_extra, and that sum must not pass
    // kMaxCentralExtraRead.
    if (v.Count() != 0 && extra > kMaxCentralExtraRead) {
        throw BuildError("entry " + QuotedName(e.name) + " needs a ZIP64 field in its central record, whose extra " +
                         "field would then take " + std::to_string(extra) + " bytes, more than the " +
                         std::to_string(kMaxCentralExtraRead) + " the extractor reads");
    }
    return v;
}

// Returns the value to write in a 32-bit field, or the marker when the real value goes into a
// ZIP64 field. An unmarked value at or above the marker could not be told apart from it, so it
// throws instead of being cut down.
uint32_t Field32(uint64_t value, bool marked) {
    if (!marked && value >= kZip64Marker32) throw BuildError("internal error: a 32-bit field overflows");
    return marked ? kZip64Marker32 : static_cast<uint32_t>(value);
}

// The fields local headers and central records share, from "version needed"
// to the name's length.
void AppendSharedFields(Bytes& b, const ZipEntry& e, bool zip64, uint32_t csize, uint32_t usize) {
    // A record with a ZIP64 field raises "version needed" to at least kVersionZip64, and keeps any
    // higher version the entry already had.
    Append16(b, zip64 ? std::max(e.version_needed, kVersionZip64) : e.version_needed);
    Append16(b, e.flags);
    Append16(b, e.method);
    Append16(b, e.mod_time);
    Append16(b, e.mod_date);
    Append32(b, e.crc);
    Append32(b, csize);
    Append32(b, usize);
    Append16(b, static_cast<uint16_t>(e.name.size()));
}

// Whether any record of the entry holds a ZIP64 field: then both give the
// version that ZIP64 needs.
bool EntryUsesZip64(const EntryRecord& r, const Zip64Limits& limits) {
    // The offset alone can give the central record a ZIP64 field while r.zip64 is false. Testing
    // both keeps the version needed equal in the local and central records.
    return r.zip64 || r.local_offset >= limits.offset;
}

// Checks that the entry's own extra bytes, plus any ZIP64 block added to them, still fit the
// 16-bit length field.
uint16_t ExtraLength(uint64_t length, const ZipEntry& e) {
    if (length > kMaxField16) {
        throw BuildError("entry " + QuotedName(e.name) + " has an extra field longer than 65535 bytes");
    }
    return static_cast<uint16_t>(length);
}

}  // namespace

// A size equal to limits.size already needs ZIP64, which matches the >= tests in CentralZip64.
bool LocalNeedsZip64(uint64_t usize, uint64_t csize, const Zip64Limits& limits) {
    return usize >= limits.size || csize >= limits.size;
}

// The result's zip64 flag later decides both whether the local header gets a ZIP64 field and how
// wide the data descriptor is.
EntryRecord RecordOf(const ZipEntry& e, uint64_t csize, uint64_t local_offset, const Zip64Limits& limits) {
    return {csize, local_offset, LocalNeedsZip64(e.uncompressed_size, csize, limits)};
}

// This must match AppendLocalHeader byte for byte, because ZipSize uses it to place each following
// entry and its offset.
uint64_t LocalHeaderSize(const ZipEntry& e, bool zip64) {
    return kLocalHeaderSize + e.name.size() + e.local_extra.size() + (zip64 ? kZip64LocalFieldSize : 0);
}

// Returns no descriptor unless the entry's flags ask for one. A ZIP64 entry gets the wider
// descriptor, which holds 8-byte sizes.
uint64_t DescriptorSize(const ZipEntry& e, bool zip64) {
    if (!(e.flags & kFlagDescriptor)) return 0;
    return zip64 ? kZip64DescriptorSize : kDescriptorSize;
}

// This follows AppendCentralRecord's layout. Because CentralZip64 runs here too, its errors are
// already thrown while the archive is only being sized.
uint64_t CentralRecordSize(const ZipEntry& e, const EntryRecord& r, const Zip64Limits& limits) {
    const uint32_t values = CentralZip64(e, r, limits).Count();
    return kCentralRecordSize + e.name.size() + e.central_extra.size() + e.comment.size() +
           (values ? kExtraBlockHeaderSize + 8 * values : 0);
}

void AppendLocalHeader(Bytes& b, const ZipEntry& e, const EntryRecord& r, const Zip64Limits& limits) {
    AppendBytes(b, ZipSignatures().local, kSignatureSize);
    AppendSharedFields(b, e, EntryUsesZip64(r, limits), Field32(r.compressed_size, r.zip64),
                       Field32(e.uncompressed_size, r.zip64));
    // The length fits 16 bits only if the entry's extra bytes plus the 20-byte-or-so ZIP64
    // addition stay within the field; ExtraLength throws otherwise.
    Append16(b, ExtraLength(e.local_extra.size() + (r.zip64 ? kZip64LocalFieldSize : 0), e));
    AppendBytes(b, e.name.data(), e.name.size());
    // The local ZIP64 field always holds both sizes, uncompressed first, 16 bytes in all. The
    // central field holds only the values that need it.
    if (r.zip64) {
        Append16(b, kExtraZip64);
        Append16(b, 16);
        Append64(b, e.uncompressed_size);
        Append64(b, r.compressed_size);
    }
    AppendBytes(b, e.local_extra);
}

void AppendDescriptor(Bytes& b, const ZipEntry& e, const EntryRecord& r) {
    if (!(e.flags & kFlagDescriptor)) return;
    AppendBytes(b, ZipSignatures().descriptor, kSignatureSize);
    Append32(b, e.crc);
    // The width follows r.zip64, as DescriptorSize assumes when it sizes the archive.
    if (r.zip64) {
        Append64(b, r.compressed_size);
        Append64(b, e.uncompressed_size);
    } else {
        Append32(b, Field32(r.compressed_size, false));
        Append32(b, Field32(e.uncompressed_size, false));
    }
}

void AppendCentralRecord(Bytes& b, const ZipEntry& e, const EntryRecord& r, const Zip64Limits& limits) {
    const CentralValues v = CentralZip64(e, r, limits);
    const uint32_t values = v.Count();
    AppendBytes(b, ZipSignatures().central, kSignatureSize);
    Append16(b, e.version_made_by);
    AppendSharedFields(b, e, EntryUsesZip64(r, limits), Field32(r.compressed_size, v.csize),
                       Field32(e.uncompressed_size, v.usize));
    Append16(b, ExtraLength(e.central_extra.size() + (values ? kExtraBlockHeaderSize + 8 * values : 0), e));
    Append16(b, static_cast<uint16_t>(e.comment.size()));
    Append16(b, 0);  // disk number start
    Append16(b, e.internal_attributes);
    Append32(b, e.external_attributes);
    // When the real offset has gone into the ZIP64 field below, this field holds the marker.
    Append32(b, Field32(r.local_offset, v.offset));
    AppendBytes(b, e.name.data(), e.name.size());
    // Values follow in the fixed order uncompressed size, compressed size, offset, each present
    // only if its flag is set. For example, when only the offset is marked, the block length is 8.
    if (values) {
        Append16(b, kExtraZip64);
        Append16(b, static_cast<uint16_t>(8 * values));
        if (v.usize) Append64(b, e.uncompressed_size);
        if (v.csize) Append64(b, r.compressed_size);
        if (v.offset) Append64(b, r.local_offset);
    }
    AppendBytes(b, e.central_extra);
    AppendBytes(b, e.comment);
}

// Callers pass counts and offsets already fitted to 16 and 32 bits; this function writes them as
// given.
void AppendEndRecord(Bytes& b, const EndRecordFields& fields, const Bytes& comment) {
    AppendBytes(b, ZipSignatures().end, kSignatureSize);
    Append16(b, fields.disk);
    Append16(b, fields.central_disk);
    Append16(b, fields.entries_here);
    Append16(b, fields.entries);
    Append32(b, fields.central_size);
    Append32(b, fields.central_offset);
    Append16(b, static_cast<uint16_t>(comment.size()));
    AppendBytes(b, comment);
}

// If any one of entry count, directory size or directory offset reaches its limit, a ZIP64 end
// record and locator must come before the classic end record.
bool DirectoryNeedsZip64(const Directory& d, const Zip64Limits& limits) {
    return d.entries >= limits.entries || d.size >= limits.offset || d.offset >= limits.offset;
}

// This mirrors AppendEndRecords, so the sizes computed ahead match what is written.
uint64_t EndRecordsSize(const Directory& d, size_t comment_size, const Zip64Limits& limits) {
    return (DirectoryNeedsZip64(d, limits) ? kZip64EndRecordSize + kZip64LocatorSize : 0) + kEndRecordSize +
           comment_size;
}

// `at` is where these records begin. The return value is where the classic end record starts,
// which equals `at` when no ZIP64 records come before it.
uint64_t AppendEndRecords(Bytes& b, uint64_t at, const Directory& d, const Bytes& comment, const Zip64Limits& limits) {
    if (!DirectoryNeedsZip64(d, limits)) {
        AppendEndRecord(b,
                        {0, 0, static_cast<uint16_t>(d.entries), static_cast<uint16_t>(d.entries),
                         Field32(d.size, false), Field32(d.offset, false)},
                        comment);
        return at;
    }
    AppendBytes(b, kSigZip64End, kSignatureSize);
    Append64(b, kZip64EndRecordSize - 12);  // the size of what follows this field
    Append16(b, kVersionZip64);             // made by
    Append16(b, kVersionZip64);             // needed
    Append32(b, 0);                         // this disk
    Append32(b, 0);                         // the central directory's disk
    Append64(b, d.entries);                 // on this disk
    Append64(b, d.entries);
    Append64(b, d.size);
    Append64(b, d.offset);
    AppendBytes(b, kSigZip64Locator, kSignatureSize);
    Append32(b, 0);   // the ZIP64 end record's disk
    Append64(b, at);  // where it lies
    Append32(b, 1);   // disks in all
    // With too many entries, both 16-bit counts hold the largest 16-bit value, so readers turn to
    // the ZIP64 record. Size and offset get the 32-bit marker only where each reached its own
    // limit.
    const bool many = d.entries >= limits.entries;
    const uint16_t count = many ? static_cast<uint16_t>(kMaxField16) : static_cast<uint16_t>(d.entries);
    AppendEndRecord(
        b, {0, 0, count, count, Field32(d.size, d.size >= limits.offset), Field32(d.offset, d.offset >= limits.offset)},
        comment);
    return at + kZip64EndRecordSize + kZip64LocatorSize;
}

// Works like AppendZip without writing anything. Offsets start at `base` because whether an offset
// needs ZIP64 depends on where the archive will lie; a base past limits.offset makes every central
// record 12 bytes longer.
uint64_t ZipSize(const ZipArchive& archive, uint64_t base, const Zip64Limits& limits) {
    uint64_t at = base;
    std::vector<EntryRecord> records;
    records.reserve(archive.entries.size());
    for (const ZipEntry& e : archive.entries) {
        const EntryRecord r = RecordOf(e, e.data.size(), at, limits);
        at += LocalHeaderSize(e, r.zip64) + e.data.size() + DescriptorSize(e, r.zip64);
        records.push_back(r);
    }
    const uint64_t central_offset = at;
    // Central record sizes depend on the records gathered above, so the directory can be sized
    // only after all local entries are placed.
    for (size_t i = 0; i < records.size(); ++i) at += CentralRecordSize(archive.entries[i], records[i], limits);
    const Directory d{archive.entries.size(), central_offset, at - central_offset};
    return at + EndRecordsSize(d, archive.comment.size(), limits) - base;
}

// The current size of `b` is the archive's base. ZipSize is given that base so the reserved size
// matches what is written.
uint64_t AppendZip(const ZipArchive& archive, Bytes& b, const Zip64Limits& limits) {
    b.reserve(b.size() + ZipSize(archive, b.size(), limits));
    std::vector<EntryRecord> records;
    records.reserve(archive.entries.size());
    for (const ZipEntry& e : archive.entries) {
        // Each local offset is the size of `b` before its header, so it counts whatever `b`
        // already held.
        const EntryRecord r = RecordOf(e, e.data.size(), b.size(), limits);
        AppendLocalHeader(b, e, r, limits);
        AppendBytes(b, e.data);
        AppendDescriptor(b, e, r);
        records.push_back(r);
    }
    const uint64_t central_offset = b.size();
    for (size_t i = 0; i < records.size(); ++i) AppendCentralRecord(b, archive.entries[i], records[i], limits);
    const Directory d{archive.entries.size(), central_offset, b.size() - central_offset};
    // Returns the position of the classic end record within `b`.
    return AppendEndRecords(b, b.size(), d, archive.comment, limits);
}

WrittenZip WriteZip(const ZipArchive& archive, uint64_t base, const Zip64Limits& limits) {
    // Positions below `base` stand for what will precede the archive.
    Bytes b(base, 0);
    // Writing into a buffer that is already `base` bytes long makes every recorded offset
    // absolute. The zero prefix is then cut off, and end_record_at is made relative to the
    // archive's first byte.
    const uint64_t end_record_at = AppendZip(archive, b, limits);
    WrittenZip out;
    out.bytes.assign(b.begin() + static_cast<ptrdiff_t>(base), b.end());
    out.end_record_at = end_record_at - base;
    return out;
}

}  // namespace ondrix
