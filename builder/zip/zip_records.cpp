// Writing an archive's records: local headers, data descriptors, central
// records and the end record, and whole archives at a base offset.
#include "builder/zip/zip_model.h"
#include "format/signatures.h"

namespace ondrix {

const ZipSignatureSet& ZipSignatures() {
    static const ZipSignatureSet set = [] {
        BuildZipSignatures();
        return ZipSignatureSet{SIG_LOCAL_HEADER, SIG_CENTRAL_HEADER, SIG_END_RECORD, SIG_SPANNING};
    }();
    return set;
}

uint64_t LocalHeaderSize(const ZipEntry& e) { return kLocalHeaderSize + e.name.size() + e.local_extra.size(); }
uint64_t CentralRecordSize(const ZipEntry& e) {
    return kCentralRecordSize + e.name.size() + e.central_extra.size() + e.comment.size();
}

uint32_t ArchiveOffset(uint64_t position) {
    if (position >= kZip64Marker32) throw BuildError("the archive would reach past 4 GiB");
    return static_cast<uint32_t>(position);
}

uint64_t ZipSize(const ZipArchive& archive) {
    uint64_t size = kEndRecordSize + archive.comment.size();
    for (const ZipEntry& e : archive.entries) {
        size += LocalHeaderSize(e) + e.data.size() + ((e.flags & kFlagDescriptor) ? kDescriptorSize : 0) +
                CentralRecordSize(e);
    }
    return size;
}

namespace {

// The fields local headers and central records share, from "version needed"
// to the name's length.
void AppendSharedFields(Bytes& b, const ZipEntry& e, uint32_t csize) {
    Append16(b, e.version_needed);
    Append16(b, e.flags);
    Append16(b, e.method);
    Append16(b, e.mod_time);
    Append16(b, e.mod_date);
    Append32(b, e.crc);
    Append32(b, csize);
    Append32(b, e.uncompressed_size);
    Append16(b, static_cast<uint16_t>(e.name.size()));
}

}  // namespace

void AppendLocalHeader(Bytes& b, const ZipEntry& e, uint32_t csize) {
    AppendBytes(b, ZipSignatures().local, kSignatureSize);
    AppendSharedFields(b, e, csize);
    Append16(b, static_cast<uint16_t>(e.local_extra.size()));
    AppendBytes(b, e.name.data(), e.name.size());
    AppendBytes(b, e.local_extra);
}

void AppendDescriptor(Bytes& b, const ZipEntry& e, uint32_t csize) {
    AppendBytes(b, ZipSignatures().descriptor, kSignatureSize);
    Append32(b, e.crc);
    Append32(b, csize);
    Append32(b, e.uncompressed_size);
}

void AppendCentralRecord(Bytes& b, const ZipEntry& e, uint32_t csize, uint32_t local_offset) {
    AppendBytes(b, ZipSignatures().central, kSignatureSize);
    Append16(b, e.version_made_by);
    AppendSharedFields(b, e, csize);
    Append16(b, static_cast<uint16_t>(e.central_extra.size()));
    Append16(b, static_cast<uint16_t>(e.comment.size()));
    Append16(b, 0);  // disk number start
    Append16(b, e.internal_attributes);
    Append32(b, e.external_attributes);
    Append32(b, local_offset);
    AppendBytes(b, e.name.data(), e.name.size());
    AppendBytes(b, e.central_extra);
    AppendBytes(b, e.comment);
}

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

EndRecordFields SingleDiskEnd(size_t entries, uint32_t central_size, uint32_t central_offset) {
    const uint16_t count = static_cast<uint16_t>(entries);
    return {0, 0, count, count, central_size, central_offset};
}

uint64_t AppendZip(const ZipArchive& archive, Bytes& b) {
    b.reserve(b.size() + ZipSize(archive));
    std::vector<uint32_t> local_offsets;
    local_offsets.reserve(archive.entries.size());
    for (const ZipEntry& e : archive.entries) {
        local_offsets.push_back(ArchiveOffset(b.size()));
        const uint32_t csize = static_cast<uint32_t>(e.data.size());
        AppendLocalHeader(b, e, csize);
        AppendBytes(b, e.data);
        if (e.flags & kFlagDescriptor) AppendDescriptor(b, e, csize);
    }
    const uint32_t central_offset = ArchiveOffset(b.size());
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        const ZipEntry& e = archive.entries[i];
        AppendCentralRecord(b, e, static_cast<uint32_t>(e.data.size()), local_offsets[i]);
    }
    const uint32_t central_size = ArchiveOffset(b.size()) - central_offset;
    const uint64_t end_record_at = ArchiveOffset(b.size());
    AppendEndRecord(b, SingleDiskEnd(archive.entries.size(), central_size, central_offset), archive.comment);
    return end_record_at;
}

WrittenZip WriteZip(const ZipArchive& archive, uint64_t base) {
    // Positions below `base` stand for what will precede the archive.
    Bytes b(base, 0);
    const uint64_t end_record_at = AppendZip(archive, b);
    WrittenZip out;
    out.bytes.assign(b.begin() + static_cast<ptrdiff_t>(base), b.end());
    out.end_record_at = static_cast<uint32_t>(end_record_at - base);
    return out;
}

}  // namespace ondrix
