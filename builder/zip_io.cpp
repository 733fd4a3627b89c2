// Reading archives made by other tools, checking them against what the
// extractor handles, and writing them back out at a new base offset.
#include <zlib.h>

#include <algorithm>
#include <map>

#include "builder/zip_model.h"
#include "format/names.h"
#include "format/signatures.h"
#include "platform/posix/windows_names.h"

namespace ondrix {

namespace {

// Only readers of ZIP64 know this one; the builder refuses what has it.
constexpr uint8_t kSigZip64Locator[4] = {0x50, 0x4B, 0x06, 0x07};

// Returns true only when all four bytes lie inside `b`; a position too near the end gives false
// instead of reading past the buffer.
bool SigAt(const Bytes& b, uint64_t at, const uint8_t* sig) {
    return at + 4 <= b.size() && std::equal(sig, sig + 4, b.begin() + static_cast<ptrdiff_t>(at));
}

// Quotes a name for error messages. Control bytes and DEL become \x escapes with two lowercase hex
// digits, so a tab becomes \x09.
std::string Quoted(const std::string& name) {
    std::string out = "\"";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Removes ZIP64 blocks from an extra field.  They are only dropped where the
// 32-bit fields of the record hold the real values; a record that needs them
// is refused before this.  Returns false when the field is malformed.
bool StripZip64Extra(Bytes& extra) {
    Bytes kept;
    size_t at = 0;
    // Each block starts with a 16-bit id and a 16-bit data length. For example, a ZIP64 block at 0
    // with length 16 ends at the header size plus 16 and is left out of `kept`.
    while (at + kExtraBlockHeaderSize <= extra.size()) {
        FieldReader block(extra.data() + at);
        const uint16_t id = block.u16();
        const size_t end = at + kExtraBlockHeaderSize + block.u16();
        // A block that claims more bytes than remain makes the whole field malformed, and nothing
        // is changed.
        if (end > extra.size()) return false;
        if (id != kExtraZip64) {
            kept.insert(kept.end(), extra.begin() + static_cast<ptrdiff_t>(at),
                        extra.begin() + static_cast<ptrdiff_t>(end));
        }
        at = end;
    }
    if (at != extra.size()) {
        // Trailing bytes too short for a block: some tools pad; keep them.
        kept.insert(kept.end(), extra.begin() + static_cast<ptrdiff_t>(at), extra.end());
    }
    extra = std::move(kept);
    return true;
}


// Whether the attributes mark the entry as a folder, as Windows archivers
// read them: the DOS directory bit for DOS-like hosts, the mode for Unix.
bool MarkedAsFolder(const ZipEntry& e) {
    // The high byte of "version made by" names the host system that set the attributes.
    const uint8_t host = static_cast<uint8_t>(e.version_made_by >> 8);
    if (host == kHostDos || host == kHostHpfs || host == kHostNtfs || host == kHostVfat) {
        return (e.external_attributes & kDosDirectoryAttribute) != 0;
    }
    // On Unix hosts the file mode sits in the high 16 bits of the external attributes, and only a
    // directory file type counts.
    return host == kHostUnix && ((e.external_attributes >> 16) & kUnixTypeMask) == kUnixDirectory;
}

}  // namespace

const ZipSignatureSet& ZipSignatures() {
    static const ZipSignatureSet set = [] {
        BuildZipSignatures();
        return ZipSignatureSet{SIG_LOCAL_HEADER, SIG_CENTRAL_HEADER, SIG_END_RECORD, SIG_SPANNING};
    }();
    return set;
}

// Throws BuildError at the first thing the extractor could not unpack on Windows, and returns
// normally when nothing is found.
void CheckArchiveForStub(const ZipArchive& archive) {
    // An entry count equal to the largest 16-bit value would read back as a ZIP64 marker (ReadZip
    // treats it so), so at most one less is accepted.
    if (archive.entries.size() >= kMaxField16) {
        throw BuildError("too many entries (" + std::to_string(archive.entries.size()) +
                         "): more than 65534 would need ZIP64");
    }
    if (archive.comment.size() > kMaxField16) throw BuildError("archive comment is longer than 65535 bytes");
    std::map<std::string, std::string> seen;     // folded name -> entry name
    std::map<std::string, std::string> folders;  // folded folder -> an entry inside it
    for (const ZipEntry& e : archive.entries) {
        const std::string q = Quoted(e.name);
        // This is checked first, so e.name[0] below is never read on an empty name.
        if (e.name.empty()) throw BuildError("an entry has an empty name");
        if (e.name.size() > kMaxNameLength) {
            throw BuildError("entry name " + q + " is " + std::to_string(e.name.size()) +
                             " bytes long; at most 200 are allowed");
        }
        if (e.name.find('\0') != std::string::npos) throw BuildError("entry name " + q + " holds a NUL byte");
        // A leading separator is joined to the destination by the extractor,
        // but other tools take it as an absolute path: refused as well.
        if (e.name[0] == '/' || e.name[0] == '\\' ||
            IsUnsafeEntryName(e.name.data(), static_cast<uint32_t>(e.name.size()))) {
            throw BuildError("entry name " + q +
                             " is unsafe: it could lead out of the destination folder or open a device");
        }
        // Characters Windows does not allow in file names: such an entry
        // could never be created, and the extraction would stop there.
        if (std::any_of(e.name.begin(), e.name.end(), [](char ch) {
                const unsigned char c = static_cast<unsigned char>(ch);
                return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
            })) {
            throw BuildError("entry name " + q + " holds a character Windows does not allow in file names");
        }
        if (e.method != kMethodStored && e.method != kMethodDeflated) {
            throw BuildError("entry " + q + " uses compression method " + std::to_string(e.method) +
                             "; only stored (0) and deflated (8) can be extracted");
        }
        if (e.flags & (kFlagStrongEncryption | kFlagMaskedHeaders)) {
            throw BuildError("entry " + q + " uses strong encryption, which cannot be extracted");
        }
        // A raw size at the marker would need a ZIP64 size field. An uncompressed size equal to
        // the marker would read back as one.
        if (e.RawSize() >= kZip64Marker32 || e.uncompressed_size == kZip64Marker32) {
            throw BuildError("entry " + q + " is 4 GiB or larger");
        }
        // An encrypted file must hold at least its encryption header. Folders are exempt because
        // they carry no data.
        if (e.IsEncrypted() && e.RawSize() < kEncryptionHeaderSize && !e.IsDirectory()) {
            throw BuildError("encrypted entry " + q + " is shorter than its encryption header");
        }
        if (e.IsDirectory() && e.uncompressed_size != 0) {
            throw BuildError("directory entry " + q + " declares " + std::to_string(e.uncompressed_size) +
                             " bytes of content");
        }
        if (e.local_extra.size() > kMaxField16 || e.central_extra.size() > kMaxField16 ||
            e.comment.size() > kMaxField16) {
            throw BuildError("entry " + q + " has an extra field or comment longer than 65535 bytes");
        }
        // Names are compared as Windows folds them, so two names that Windows treats as one clash.
        // `seen` keeps the first name for the error message.
        const std::string folded = FoldPathAsWindows(e.name);
        const auto [it, inserted] = seen.emplace(folded, e.name);
        if (!inserted) {
            throw BuildError("entries " + Quoted(it->second) + " and " + q +
                             " name the same file on Windows (duplicate names are refused)");
        }
        // Every leading folder of the folded name is recorded. For example, a/b/c adds a and a/b,
        // each paired with the first entry that needed it, since emplace keeps existing keys.
        for (size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
            folders.emplace(folded.substr(0, slash), e.name);
        }
    }
    // A file where another entry needs a folder of the same name: the
    // extractor would stop at the second of them.
    for (const ZipEntry& e : archive.entries) {
        // Folder entries are skipped: a folder entry matching a needed folder is expected, not a
        // clash.
        if (e.IsDirectory()) continue;
        const auto it = folders.find(FoldPathAsWindows(e.name));
        if (it != folders.end()) {
            throw BuildError("entry " + Quoted(e.name) + " is a file, but entry " + Quoted(it->second) +
                             " needs a folder of that name on Windows");
        }
    }
    // Called only for its check; the returned total is discarded here.
    TotalUncompressedSize(archive);
}

// Sums in 64 bits so the check itself cannot wrap. A total of exactly 0xFFFFFFFF still passes and
// is returned.
uint32_t TotalUncompressedSize(const ZipArchive& archive) {
    uint64_t total = 0;
    for (const ZipEntry& e : archive.entries) total += e.uncompressed_size;
    if (total > 0xFFFFFFFFull) {
        throw BuildError("the entries hold " + std::to_string(total) +
                         " bytes in all; the total must stay below 4 GiB");
    }
    return static_cast<uint32_t>(total);
}

// These sizes leave out descriptors and ZIP64 fields because this writer never adds the latter;
// ZipSize adds descriptors separately.
uint64_t LocalHeaderSize(const ZipEntry& e) { return kLocalHeaderSize + e.name.size() + e.local_extra.size(); }
uint64_t CentralRecordSize(const ZipEntry& e) {
    return kCentralRecordSize + e.name.size() + e.central_extra.size() + e.comment.size();
}

// A position at or above the marker is refused, since an offset equal to the marker would read
// back as ZIP64.
uint32_t ArchiveOffset(uint64_t position) {
    if (position >= kZip64Marker32) throw BuildError("the archive would reach past 4 GiB");
    return static_cast<uint32_t>(position);
}

// Gives the exact size of what AppendZip writes, and is used to reserve room before writing.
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
    // "Version needed" is copied unchanged from the entry.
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
    // Casting these lengths to 16 bits relies on CheckArchiveForStub having refused longer fields.
    Append16(b, static_cast<uint16_t>(e.local_extra.size()));
    AppendBytes(b, e.name.data(), e.name.size());
    AppendBytes(b, e.local_extra);
}

// Always writes the 32-bit form with its signature. AppendZip calls this only when kFlagDescriptor
// is set.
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

// Describes a single disk: both disk numbers are 0 and both counts are equal. A count above 16
// bits would be truncated by the cast, and CheckArchiveForStub rules that out.
EndRecordFields SingleDiskEnd(size_t entries, uint32_t central_size, uint32_t central_offset) {
    const uint16_t count = static_cast<uint16_t>(entries);
    return {0, 0, count, count, central_size, central_offset};
}

// Each ArchiveOffset call throws once a position reaches the 32-bit limit, so an archive placed
// too far past its base fails while being written.
uint64_t AppendZip(const ZipArchive& archive, Bytes& b) {
    b.reserve(b.size() + ZipSize(archive));
    std::vector<uint32_t> local_offsets;
    local_offsets.reserve(archive.entries.size());
    for (const ZipEntry& e : archive.entries) {
        // The offset is taken before the header is written, so it points at the header's
        // signature.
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
    // Returns the end record's position within `b`. The conversion repeats the limit check,
    // although that position was just checked for the size above.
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
    // The narrowing is exact: ArchiveOffset already kept end_record_at below the marker, and
    // subtracting `base` only makes it smaller.
    out.end_record_at = static_cast<uint32_t>(end_record_at - base);
    return out;
}

ZipArchive ReadZip(std::shared_ptr<const ByteSource> source) {
    const ByteSource& f = *source;
    const uint64_t file_size = f.Size();
    if (file_size < kEndRecordSize) throw BuildError("not a ZIP archive: too short for an end record");
    if (file_size > 0xFFFFFFFFull) throw BuildError("the archive is 4 GiB or larger");

    // The end record: the last signature where one can lie, as other
    // readers take it.  When its comment runs past the end of the file the
    // archive is cut short or damaged; an earlier record that happens to fit
    // would describe entries no other tool lists.  `tail` holds the end of
    // the file from `tail_at`, room for the locator of ZIP64 included.
    const uint64_t lowest = file_size > kEndRecordSize + kMaxField16 ? file_size - kEndRecordSize - kMaxField16 : 0;
    // tail_at moves back by a ZIP64 locator's size past `lowest`, so a locator just before the
    // earliest possible end record is also in `tail`. For example, a 1000-byte file gives lowest
    // 0, tail_at 0, and reads the whole file.
    const uint64_t tail_at = lowest >= kZip64LocatorSize ? lowest - kZip64LocatorSize : 0;
    const Bytes tail = f.ReadRange(tail_at, static_cast<size_t>(file_size - tail_at));
    uint64_t end = UINT64_MAX;
    // Scans downward from the last place a full end record fits. The break at `lowest` stops the
    // loop before `p` could wrap below zero.
    for (uint64_t p = file_size - kEndRecordSize;; --p) {
        if (SigAt(tail, p - tail_at, ZipSignatures().end)) {
            end = p;
            break;
        }
        if (p == lowest) break;
    }
    if (end == UINT64_MAX) throw BuildError("not a ZIP archive: no end-of-central-directory record found");
    FieldReader r(tail.data() + (end - tail_at) + kSignatureSize);
    const uint16_t disk = r.u16();
    const uint16_t central_disk = r.u16();
    const uint16_t entries_here = r.u16();
    const uint16_t entries_total = r.u16();
    const uint32_t central_size = r.u32();
    const uint32_t central_offset = r.u32();
    const uint16_t comment_length = r.u16();
    // For example, an end record in the last kEndRecordSize bytes with comment_length 5 runs 5
    // bytes past the end and is refused, with no search for an earlier record.
    if (end + kEndRecordSize + comment_length > file_size) {
        throw BuildError("damaged archive: the comment of the end record runs past the end of the file");
    }
    // The first test guards the subtraction. `tail` covers this position because tail_at lies a
    // locator's size below `lowest`, or at 0.
    if (end >= kZip64LocatorSize && SigAt(tail, end - kZip64LocatorSize - tail_at, kSigZip64Locator)) {
        throw BuildError("the archive is in ZIP64 format, which cannot be extracted");
    }
    // A field at its largest value is how ZIP64 marks a value that has moved to the ZIP64 end
    // record.
    if (disk == kMaxField16 || central_disk == kMaxField16 || entries_here == kMaxField16 ||
        entries_total == kMaxField16 || central_size == kZip64Marker32 || central_offset == kZip64Marker32) {
        throw BuildError("the archive is in ZIP64 format, which cannot be extracted");
    }
    if (disk != 0 || central_disk != 0 || entries_here != entries_total) {
        throw BuildError("the archive spans several disks or parts; join it into one file first");
    }
    // Written so that neither side can overflow. The directory is taken to end exactly where the
    // end record begins, and its stated offset cannot lie past that start.
    if (central_size > end || central_offset > end - central_size) {
        throw BuildError("damaged archive: the central directory lies outside the file");
    }
    // Data in front of the archive (another tool's prefix) shifts every offset.
    const uint64_t central_start = end - central_size;
    // central_start is never below central_offset after the check above. For example, a directory
    // found at 600 whose record says 500 gives a shift of 100, which is added to every local
    // offset.
    const uint64_t shift = central_start - central_offset;

    ZipArchive archive;
    // r.here() points just past the comment length field, inside `tail`, where the comment bytes
    // begin.
    archive.comment.assign(r.here(), r.here() + comment_length);
    // A finished file's comment runs on over the zero padding of its section;
    // those zeros are no part of the text.
    while (!archive.comment.empty() && archive.comment.back() == 0) archive.comment.pop_back();

    // Keeps each entry together with where its local header starts and where its data ends, so
    // overlaps can be checked once all entries are read.
    struct Located {
        uint64_t local;
        uint64_t data_end;
        ZipEntry entry;
    };
    std::vector<Located> found;
    const Bytes cd = f.ReadRange(central_start, central_size);
    uint64_t at = 0;  // within `cd`
    // Exactly entries_total records are read. Extra bytes left over afterwards are caught after
    // the loop.
    for (uint32_t i = 0; i < entries_total; ++i) {
        if (at + kCentralRecordSize > central_size || !SigAt(cd, at, ZipSignatures().central)) {
            throw BuildError("damaged archive: central directory record " + std::to_string(i + 1) +
                             " is missing");
        }
        FieldReader c(cd.data() + at + kSignatureSize);
        ZipEntry e;
        e.version_made_by = c.u16();
        e.version_needed = c.u16();
        e.flags = c.u16();
        e.method = c.u16();
        e.mod_time = c.u16();
        e.mod_date = c.u16();
        e.crc = c.u32();
        const uint32_t csize = c.u32();
        e.uncompressed_size = c.u32();
        const uint16_t name_length = c.u16();
        const uint16_t extra_length = c.u16();
        const uint16_t entry_comment_length = c.u16();
        const uint16_t disk_start = c.u16();
        e.internal_attributes = c.u16();
        e.external_attributes = c.u32();
        const uint32_t local_offset = c.u32();
        // record_end is relative to `cd`, like `at`, and is compared with the directory's stated
        // size.
        const uint64_t record_end = at + kCentralRecordSize + name_length + extra_length + entry_comment_length;
        if (record_end > central_size) {
            throw BuildError("damaged archive: a central directory record runs past its end");
        }
        const uint8_t* name = c.here();
        e.name.assign(reinterpret_cast<const char*>(name), name_length);
        e.central_extra.assign(name + name_length, name + name_length + extra_length);
        e.comment.assign(name + name_length + extra_length, cd.data() + record_end);
    const std::string q = Quoted(e.name);
        // Any marker value means the real value lives in a ZIP64 field, which this reader refuses.
        if (csize == kZip64Marker32 || e.uncompressed_size == kZip64Marker32 || local_offset == kZip64Marker32 ||
            disk_start == kMaxField16) {
            throw BuildError("entry " + q + " is in ZIP64 format, which cannot be extracted");
        }
        if (disk_start != 0) throw BuildError("the archive spans several disks or parts; join it into one file first");
        // The ZIP64 blocks can be dropped because the markers were just refused, so the 32-bit
        // fields hold the real values.
        if (!StripZip64Extra(e.central_extra)) throw BuildError("damaged archive: bad extra field of entry " + q);

        const uint64_t local = local_offset + shift;
        Bytes l;
        // The header is read only if it ends before the central directory. Otherwise `l` stays
        // empty and the header counts as missing.
        if (local + kLocalHeaderSize <= central_start) l = f.ReadRange(local, kLocalHeaderSize);
        if (l.empty() || !SigAt(l, 0, ZipSignatures().local)) {
            throw BuildError("damaged archive: the local header of entry " + q + " is missing");
        }
        FieldReader h(l.data() + kSignatureSize);
        h.skip(2);  // version needed
        const uint16_t local_flags = h.u16();
        const uint16_t local_method = h.u16();
        h.skip(16);  // time, date, CRC and sizes: the central record's count
        const uint16_t local_name_length = h.u16();
        const uint16_t local_extra_length = h.u16();
        const uint64_t data = local + kLocalHeaderSize + local_name_length + local_extra_length;
        // For example, data starting 10 bytes before central_start with csize 20 is refused. The
        // second test is written as a subtraction so it cannot overflow.
        if (data > central_start || csize > central_start - data) {
            throw BuildError("damaged archive: the data of entry " + q + " runs into the central directory");
        }
        const Bytes local_name_and_extra =
            f.ReadRange(local + kLocalHeaderSize, local_name_length + local_extra_length);
        // The names are compared byte for byte, so they must match exactly, and the central name
        // is the one kept.
        if (local_name_length != name_length ||
            !std::equal(local_name_and_extra.begin(), local_name_and_extra.begin() + name_length, name)) {
            throw BuildError("damaged archive: local and central names of entry " + q + " differ");
        }
        // Only the encryption and descriptor flags and the method must agree. Other flag bits may
        // differ between the two headers.
        if (((local_flags ^ e.flags) & (kFlagEncrypted | kFlagDescriptor)) != 0 || local_method != e.method) {
            throw BuildError("damaged archive: local and central headers of entry " + q + " disagree");
        }
        e.local_extra.assign(local_name_and_extra.begin() + name_length, local_name_and_extra.end());
        if (!StripZip64Extra(e.local_extra)) throw BuildError("damaged archive: bad extra field of entry " + q);
        // The data is not read yet: the entry refers to its compressed bytes inside `source`,
        // starting at `data` with length csize.
        e.source = {EntrySource::Kind::kArchiveRange, {}, source, data, csize};
        if (!e.IsDirectory() && MarkedAsFolder(e)) {
            // A folder without the separator at the end of its name: the
            // extractor would make a file of it.  It is written as a folder.
            if (e.uncompressed_size != 0) {
                throw BuildError("entry " + q + " is marked as a folder but holds " +
                                 std::to_string(e.uncompressed_size) + " bytes");
            }
            // Adding the separator and dropping the data reference, the CRC, the method and the
            // encryption flag turn the entry into an empty stored folder.
            e.name += '/';
            e.source = {};
            e.crc = 0;
            e.method = kMethodStored;
            e.flags &= static_cast<uint16_t>(~kFlagEncrypted);
        }
        // data_end marks where this entry's compressed bytes stop, for the overlap check below.
        found.push_back({local, data + csize, std::move(e)});
        at = record_end;
    }
    // Any bytes left between the last record and the stated directory size make the sizes
    // disagree.
    if (at != central_size) throw BuildError("damaged archive: the central directory size does not match its records");

    // Sorted by local offset; the sort is stable, so entries with equal offsets keep directory
    // order. Two entries sharing one local header always overlap, since data_end lies past the
    // header. The archive's entries end up in local order.
    std::stable_sort(found.begin(), found.end(), [](const Located& a, const Located& b) { return a.local < b.local; });
    for (size_t i = 1; i < found.size(); ++i) {
        if (found[i].local < found[i - 1].data_end) {
            throw BuildError("damaged archive: entries " + Quoted(found[i - 1].entry.name) + " and " +
                             Quoted(found[i].entry.name) + " overlap");
        }
    }
    for (Located& x : found) archive.entries.push_back(std::move(x.entry));
    return archive;
}

// Reads everything into memory: each archive range is read into `data`, and the source is reset
// for every entry.
ZipArchive ReadZip(const Bytes& file) {
    ZipArchive archive = ReadZip(std::make_shared<BytesSource>(file));
    for (ZipEntry& e : archive.entries) {
        if (e.source.kind == EntrySource::Kind::kArchiveRange) {
            e.data = e.source.archive->ReadRange(e.source.offset, e.source.size);
        }
        e.source = {};
    }
    return archive;
}

// Passes the entry's compressed bytes to `take`: held data in one call (none if empty), and an
// archive range in pieces of 1 MiB, so a large entry is never read whole.
void ForEachRawPiece(const ZipEntry& e, const std::function<void(const uint8_t*, size_t)>& take) {
    if (e.source.kind == EntrySource::Kind::kHeld) {
        if (!e.data.empty()) take(e.data.data(), e.data.size());
        return;
    }
    if (e.source.kind != EntrySource::Kind::kArchiveRange) throw BuildError("internal error: no raw data to read");
    constexpr size_t kPiece = 1 << 20;
    Bytes piece;
    for (uint64_t done = 0; done < e.source.size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, e.source.size - done));
        piece.resize(n);
        e.source.archive->ReadAt(e.source.offset + done, piece.data(), n);
        take(piece.data(), n);
        done += n;
    }
}

void VerifyEntryData(const ZipEntry& e) {
    const std::string q = Quoted(e.name);
    // Encrypted entries and methods other than stored and deflated return without any check.
    if (e.IsEncrypted() || (e.method != kMethodStored && e.method != kMethodDeflated)) return;
    if (e.method == kMethodStored) {
        // A stored entry must have equal sizes before its bytes are checked against the CRC.
        if (e.RawSize() != e.uncompressed_size) {
            throw BuildError("damaged archive: stored entry " + q + " has different compressed and plain sizes");
        }
        uint32_t crc = 0;
        ForEachRawPiece(e, [&](const uint8_t* p, size_t n) { crc = ZipCrc32(p, n, crc); });
        if (crc != e.crc) throw BuildError("damaged archive: entry " + q + " fails its CRC check");
        return;
    }
    z_stream z{};
    // A window-bits value of -15 selects raw deflate with no zlib header or trailer, as ZIP stores
    // it.
    if (inflateInit2(&z, -15) != Z_OK) throw BuildError("cannot start the deflate decoder");
    Bytes out(65536);
    uint64_t produced = 0;
    uint64_t left = 0;  // raw bytes after the end of the stream
    uint32_t crc = 0;
    bool ended = false, failed = false;
    // Once the stream has ended or failed, later pieces only add to `left`.
    ForEachRawPiece(e, [&](const uint8_t* p, size_t n) {
        if (ended || failed) {
            left += n;
            return;
        }
        z.next_in = const_cast<uint8_t*>(p);
        z.avail_in = static_cast<uInt>(n);
        while (true) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            const size_t got = out.size() - z.avail_out;
            crc = ZipCrc32(out.data(), got, crc);
            produced += got;
            if (rc == Z_STREAM_END) {
                ended = true;
                // Input still unused in this piece after the stream end counts as trailing bytes.
                left += z.avail_in;
                return;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                failed = true;
                return;
            }
            // All input is used and output room remains, so inflate needs the next piece.
            if (z.avail_in == 0 && z.avail_out != 0) return;  // the next piece
            // No output while reporting a buffer error means the stream cannot go on with the
            // input given.
            if (rc == Z_BUF_ERROR && got == 0) {
                failed = true;
                return;
            }
        }
    });
    inflateEnd(&z);
    if (!ended) throw BuildError("damaged archive: entry " + q + " does not inflate");
    // A stream that ends early leaves compressed bytes unused. For example, a 100-byte entry whose
    // stream ends at byte 90 reports 10.
    if (left != 0) {
        throw BuildError("entry " + q + ": its deflate stream ends " + std::to_string(left) +
                         " bytes before its compressed size");
    }
    // Both the total inflated size and the running CRC must match the values the central record
    // declares.
    if (produced != e.uncompressed_size || crc != e.crc) {
        throw BuildError("damaged archive: entry " + q + " fails its CRC or size check");
    }
}

}  // namespace ondrix
