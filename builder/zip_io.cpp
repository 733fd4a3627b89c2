// Reading archives made by other tools, checking them against what the
// extractor handles, and writing them back out at a new base offset.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "builder/zip_model.h"
#include "format/names.h"
#include "format/signatures.h"

namespace ondrix {

namespace {

// Only readers of ZIP64 know this one; the builder refuses what has it.
constexpr uint8_t kSigZip64Locator[4] = {0x50, 0x4B, 0x06, 0x07};
constexpr uint16_t kZip64ExtraId = 0x0001;

bool SigAt(const Bytes& b, uint64_t at, const uint8_t* sig) {
    return at + 4 <= b.size() && std::equal(sig, sig + 4, b.begin() + static_cast<ptrdiff_t>(at));
}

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
    while (at + 4 <= extra.size()) {
        const uint16_t id = ReadLe16(extra.data() + at);
        const uint16_t size = ReadLe16(extra.data() + at + 2);
        if (at + 4 + size > extra.size()) return false;
        if (id != kZip64ExtraId) kept.insert(kept.end(), extra.begin() + static_cast<ptrdiff_t>(at),
                                             extra.begin() + static_cast<ptrdiff_t>(at + 4 + size));
        at += 4 + size;
    }
    if (at != extra.size()) {
        // Trailing bytes too short for a block: some tools pad; keep them.
        kept.insert(kept.end(), extra.begin() + static_cast<ptrdiff_t>(at), extra.end());
    }
    extra = std::move(kept);
    return true;
}

// Drops the dots and blanks Windows strips from the end of a path component.
void TrimComponentEnd(std::string& folded, size_t component_start) {
    while (folded.size() > component_start && (folded.back() == '.' || folded.back() == ' ')) folded.pop_back();
}

// The name as Windows resolves it: one separator, one case, and no dots or
// blanks at the end of a component ("D./X.txt " is "d/x.txt").  No
// separator at the end.
std::string FoldForCompare(const std::string& name) {
    std::string folded;
    size_t component_start = 0;
    for (char ch : name) {
        const char c = ch == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (c == '/') {
            TrimComponentEnd(folded, component_start);
            component_start = folded.size() + 1;
        }
        folded += c;
    }
    TrimComponentEnd(folded, component_start);
    while (!folded.empty() && folded.back() == '/') folded.pop_back();
    return folded;
}

// Hosts whose external attributes carry the DOS attribute byte (FAT, HPFS,
// NTFS, VFAT), and the Unix host, whose upper half is the file mode.
constexpr uint8_t kHostDos = 0, kHostHpfs = 6, kHostNtfs = 11, kHostVfat = 14, kHostUnix = 3;
constexpr uint32_t kDosDirectoryAttribute = 0x10;
constexpr uint32_t kUnixTypeMask = 0170000, kUnixDirectory = 0040000;

// Whether the attributes mark the entry as a folder, as Windows archivers
// read them: the DOS directory bit for DOS-like hosts, the mode for Unix.
bool MarkedAsFolder(const ZipEntry& e) {
    const uint8_t host = static_cast<uint8_t>(e.version_made_by >> 8);
    if (host == kHostDos || host == kHostHpfs || host == kHostNtfs || host == kHostVfat) {
        return (e.external_attributes & kDosDirectoryAttribute) != 0;
    }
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

void CheckArchiveForStub(const ZipArchive& archive) {
    if (archive.entries.size() > 0xFFFE) {
        throw BuildError("too many entries (" + std::to_string(archive.entries.size()) +
                         "): more than 65534 would need ZIP64");
    }
    if (archive.comment.size() > 0xFFFF) throw BuildError("archive comment is longer than 65535 bytes");
    std::map<std::string, std::string> seen;     // folded name -> entry name
    std::map<std::string, std::string> folders;  // folded folder -> an entry inside it
    for (const ZipEntry& e : archive.entries) {
        const std::string q = Quoted(e.name);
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
        if (e.RawSize() >= 0xFFFFFFFFull || e.uncompressed_size == 0xFFFFFFFFu) {
            throw BuildError("entry " + q + " is 4 GiB or larger");
        }
        if (e.IsEncrypted() && e.RawSize() < 12 && !e.IsDirectory()) {
            throw BuildError("encrypted entry " + q + " is shorter than its encryption header");
        }
        if (e.IsDirectory() && e.uncompressed_size != 0) {
            throw BuildError("directory entry " + q + " declares " + std::to_string(e.uncompressed_size) +
                             " bytes of content");
        }
        if (e.local_extra.size() > 0xFFFF || e.central_extra.size() > 0xFFFF || e.comment.size() > 0xFFFF) {
            throw BuildError("entry " + q + " has an extra field or comment longer than 65535 bytes");
        }
        const std::string folded = FoldForCompare(e.name);
        const auto [it, inserted] = seen.emplace(folded, e.name);
        if (!inserted) {
            throw BuildError("entries " + Quoted(it->second) + " and " + q +
                             " name the same file on Windows (duplicate names are refused)");
        }
        for (size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
            folders.emplace(folded.substr(0, slash), e.name);
        }
    }
    // A file where another entry needs a folder of the same name: the
    // extractor would stop at the second of them.
    for (const ZipEntry& e : archive.entries) {
        if (e.IsDirectory()) continue;
        const auto it = folders.find(FoldForCompare(e.name));
        if (it != folders.end()) {
            throw BuildError("entry " + Quoted(e.name) + " is a file, but entry " + Quoted(it->second) +
                             " needs a folder of that name on Windows");
        }
    }
    TotalUncompressedSize(archive);
}

uint32_t TotalUncompressedSize(const ZipArchive& archive) {
    uint64_t total = 0;
    for (const ZipEntry& e : archive.entries) total += e.uncompressed_size;
    if (total > 0xFFFFFFFFull) {
        throw BuildError("the entries hold " + std::to_string(total) +
                         " bytes in all; the total must stay below 4 GiB");
    }
    return static_cast<uint32_t>(total);
}

uint64_t LocalHeaderSize(const ZipEntry& e) { return 30 + e.name.size() + e.local_extra.size(); }
uint64_t CentralRecordSize(const ZipEntry& e) { return 46 + e.name.size() + e.central_extra.size() + e.comment.size(); }

uint32_t ArchiveOffset(uint64_t position) {
    if (position >= 0xFFFFFFFFull) throw BuildError("the archive would reach past 4 GiB");
    return static_cast<uint32_t>(position);
}

uint64_t ZipSize(const ZipArchive& archive) {
    uint64_t size = 22 + archive.comment.size();
    for (const ZipEntry& e : archive.entries) {
        size += LocalHeaderSize(e) + e.data.size() + ((e.flags & kFlagDescriptor) ? 16 : 0) + CentralRecordSize(e);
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
    AppendBytes(b, ZipSignatures().local, 4);
    AppendSharedFields(b, e, csize);
    Append16(b, static_cast<uint16_t>(e.local_extra.size()));
    AppendBytes(b, e.name.data(), e.name.size());
    AppendBytes(b, e.local_extra);
}

void AppendDescriptor(Bytes& b, const ZipEntry& e, uint32_t csize) {
    AppendBytes(b, ZipSignatures().descriptor, 4);
    Append32(b, e.crc);
    Append32(b, csize);
    Append32(b, e.uncompressed_size);
}

void AppendCentralRecord(Bytes& b, const ZipEntry& e, uint32_t csize, uint32_t local_offset) {
    AppendBytes(b, ZipSignatures().central, 4);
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

void AppendEndRecord(Bytes& b, uint16_t count, uint32_t central_size, uint32_t central_offset, const Bytes& comment) {
    AppendBytes(b, ZipSignatures().end, 4);
    Append16(b, 0);
    Append16(b, 0);
    Append16(b, count);
    Append16(b, count);
    Append32(b, central_size);
    Append32(b, central_offset);
    Append16(b, static_cast<uint16_t>(comment.size()));
    AppendBytes(b, comment);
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
    AppendEndRecord(b, static_cast<uint16_t>(archive.entries.size()), central_size, central_offset, archive.comment);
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

ZipArchive ReadZip(std::shared_ptr<const ByteSource> source) {
    const ByteSource& f = *source;
    const uint64_t file_size = f.Size();
    if (file_size < 22) throw BuildError("not a ZIP archive: too short for an end record");
    if (file_size > 0xFFFFFFFFull) throw BuildError("the archive is 4 GiB or larger");

    // The end record: the last signature where one can lie, as other
    // readers take it.  When its comment runs past the end of the file the
    // archive is cut short or damaged; an earlier record that happens to fit
    // would describe entries no other tool lists.  `tail` holds the end of
    // the file from `tail_at`, room for the locator of ZIP64 included.
    const uint64_t lowest = file_size > 22 + 0xFFFFu ? file_size - 22 - 0xFFFFu : 0;
    const uint64_t tail_at = lowest >= 20 ? lowest - 20 : 0;
    const Bytes tail = f.ReadRange(tail_at, static_cast<size_t>(file_size - tail_at));
    uint64_t end = UINT64_MAX;
    for (uint64_t p = file_size - 22;; --p) {
        if (SigAt(tail, p - tail_at, ZipSignatures().end)) {
            end = p;
            break;
        }
        if (p == lowest) break;
    }
    if (end == UINT64_MAX) throw BuildError("not a ZIP archive: no end-of-central-directory record found");
    const uint8_t* r = tail.data() + (end - tail_at);
    if (end + 22 + ReadLe16(r + 20) > file_size) {
        throw BuildError("damaged archive: the comment of the end record runs past the end of the file");
    }
    if (end >= 20 && SigAt(tail, end - 20 - tail_at, kSigZip64Locator)) {
        throw BuildError("the archive is in ZIP64 format, which cannot be extracted");
    }
    const uint16_t disk = ReadLe16(r + 4);
    const uint16_t central_disk = ReadLe16(r + 6);
    const uint16_t entries_here = ReadLe16(r + 8);
    const uint16_t entries_total = ReadLe16(r + 10);
    const uint32_t central_size = ReadLe32(r + 12);
    const uint32_t central_offset = ReadLe32(r + 16);
    const uint16_t comment_length = ReadLe16(r + 20);
    if (disk == 0xFFFF || central_disk == 0xFFFF || entries_here == 0xFFFF || entries_total == 0xFFFF ||
        central_size == 0xFFFFFFFFu || central_offset == 0xFFFFFFFFu) {
        throw BuildError("the archive is in ZIP64 format, which cannot be extracted");
    }
    if (disk != 0 || central_disk != 0 || entries_here != entries_total) {
        throw BuildError("the archive spans several disks or parts; join it into one file first");
    }
    if (central_size > end || central_offset > end - central_size) {
        throw BuildError("damaged archive: the central directory lies outside the file");
    }
    // Data in front of the archive (another tool's prefix) shifts every offset.
    const uint64_t central_start = end - central_size;
    const uint64_t shift = central_start - central_offset;

    ZipArchive archive;
    archive.comment.assign(r + 22, r + 22 + comment_length);
    // A finished file's comment runs on over the zero padding of its section;
    // those zeros are no part of the text.
    while (!archive.comment.empty() && archive.comment.back() == 0) archive.comment.pop_back();

    struct Located {
        uint64_t local;
        uint64_t data_end;
        ZipEntry entry;
    };
    std::vector<Located> found;
    const Bytes cd = f.ReadRange(central_start, central_size);
    uint64_t at = 0;  // within `cd`
    for (uint32_t i = 0; i < entries_total; ++i) {
        if (at + 46 > central_size || !SigAt(cd, at, ZipSignatures().central)) {
            throw BuildError("damaged archive: central directory record " + std::to_string(i + 1) +
                             " is missing");
        }
        const uint8_t* c = cd.data() + at;
        ZipEntry e;
        e.version_made_by = ReadLe16(c + 4);
        e.version_needed = ReadLe16(c + 6);
        e.flags = ReadLe16(c + 8);
        e.method = ReadLe16(c + 10);
        e.mod_time = ReadLe16(c + 12);
        e.mod_date = ReadLe16(c + 14);
        e.crc = ReadLe32(c + 16);
        const uint32_t csize = ReadLe32(c + 20);
        e.uncompressed_size = ReadLe32(c + 24);
        const uint16_t name_length = ReadLe16(c + 28);
        const uint16_t extra_length = ReadLe16(c + 30);
        const uint16_t entry_comment_length = ReadLe16(c + 32);
        const uint16_t disk_start = ReadLe16(c + 34);
        e.internal_attributes = ReadLe16(c + 36);
        e.external_attributes = ReadLe32(c + 38);
        const uint32_t local_offset = ReadLe32(c + 42);
        const uint64_t record_end = at + 46 + name_length + extra_length + entry_comment_length;
        if (record_end > central_size) {
            throw BuildError("damaged archive: a central directory record runs past its end");
        }
        e.name.assign(reinterpret_cast<const char*>(c + 46), name_length);
        e.central_extra.assign(c + 46 + name_length, c + 46 + name_length + extra_length);
        e.comment.assign(c + 46 + name_length + extra_length, cd.data() + record_end);
        const std::string q = Quoted(e.name);
        if (csize == 0xFFFFFFFFu || e.uncompressed_size == 0xFFFFFFFFu || local_offset == 0xFFFFFFFFu ||
            disk_start == 0xFFFF) {
            throw BuildError("entry " + q + " is in ZIP64 format, which cannot be extracted");
        }
        if (disk_start != 0) throw BuildError("the archive spans several disks or parts; join it into one file first");
        if (!StripZip64Extra(e.central_extra)) throw BuildError("damaged archive: bad extra field of entry " + q);

        const uint64_t local = local_offset + shift;
        Bytes l;
        if (local + 30 <= central_start) l = f.ReadRange(local, 30);
        if (l.empty() || !SigAt(l, 0, ZipSignatures().local)) {
            throw BuildError("damaged archive: the local header of entry " + q + " is missing");
        }
        const uint16_t local_flags = ReadLe16(l.data() + 6);
        const uint16_t local_method = ReadLe16(l.data() + 8);
        const uint16_t local_name_length = ReadLe16(l.data() + 26);
        const uint16_t local_extra_length = ReadLe16(l.data() + 28);
        const uint64_t data = local + 30 + local_name_length + local_extra_length;
        if (data > central_start || csize > central_start - data) {
            throw BuildError("damaged archive: the data of entry " + q + " runs into the central directory");
        }
        const Bytes local_name_and_extra = f.ReadRange(local + 30, local_name_length + local_extra_length);
        if (local_name_length != name_length ||
            !std::equal(local_name_and_extra.begin(), local_name_and_extra.begin() + name_length, c + 46)) {
            throw BuildError("damaged archive: local and central names of entry " + q + " differ");
        }
        if (((local_flags ^ e.flags) & (kFlagEncrypted | kFlagDescriptor)) != 0 || local_method != e.method) {
            throw BuildError("damaged archive: local and central headers of entry " + q + " disagree");
        }
        e.local_extra.assign(local_name_and_extra.begin() + name_length, local_name_and_extra.end());
        if (!StripZip64Extra(e.local_extra)) throw BuildError("damaged archive: bad extra field of entry " + q);
        e.source = {EntrySource::Kind::kArchiveRange, {}, source, data, csize};
        if (!e.IsDirectory() && MarkedAsFolder(e)) {
            // A folder without the separator at the end of its name: the
            // extractor would make a file of it.  It is written as a folder.
            if (e.uncompressed_size != 0) {
                throw BuildError("entry " + q + " is marked as a folder but holds " +
                                 std::to_string(e.uncompressed_size) + " bytes");
            }
            e.name += '/';
            e.source = {};
            e.crc = 0;
            e.method = kMethodStored;
            e.flags &= static_cast<uint16_t>(~kFlagEncrypted);
        }
        found.push_back({local, data + csize, std::move(e)});
        at = record_end;
    }
    if (at != central_size) throw BuildError("damaged archive: the central directory size does not match its records");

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
    if (e.IsEncrypted() || (e.method != kMethodStored && e.method != kMethodDeflated)) return;
    if (e.method == kMethodStored) {
        if (e.RawSize() != e.uncompressed_size) {
            throw BuildError("damaged archive: stored entry " + q + " has different compressed and plain sizes");
        }
        uint32_t crc = 0;
        ForEachRawPiece(e, [&](const uint8_t* p, size_t n) { crc = ZipCrc32(p, n, crc); });
        if (crc != e.crc) throw BuildError("damaged archive: entry " + q + " fails its CRC check");
        return;
    }
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw BuildError("cannot start the deflate decoder");
    Bytes out(65536);
    uint64_t produced = 0;
    uint64_t left = 0;  // raw bytes after the end of the stream
    uint32_t crc = 0;
    bool ended = false, failed = false;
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
                left += z.avail_in;
                return;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                failed = true;
                return;
            }
            if (z.avail_in == 0 && z.avail_out != 0) return;  // the next piece
            if (rc == Z_BUF_ERROR && got == 0) {
                failed = true;
                return;
            }
        }
    });
    inflateEnd(&z);
    if (!ended) throw BuildError("damaged archive: entry " + q + " does not inflate");
    if (left != 0) {
        throw BuildError("entry " + q + ": its deflate stream ends " + std::to_string(left) +
                         " bytes before its compressed size");
    }
    if (produced != e.uncompressed_size || crc != e.crc) {
        throw BuildError("damaged archive: entry " + q + " fails its CRC or size check");
    }
}

}  // namespace ondrix
