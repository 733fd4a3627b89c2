// Reading archives made by other tools through their central directory.
#include <algorithm>

#include "builder/zip/zip_model.h"
#include "format/crc32.h"
#include "format/signatures.h"
#include "format/unicode.h"
#include "platform/posix/code_pages.h"

namespace ondrix {

namespace {

uint64_t U64(FieldReader& r) {
    const uint64_t low = r.u32();
    return low | uint64_t{r.u32()} << 32;
}

bool SigAt(const Bytes& b, uint64_t at, const uint8_t* sig) {
    return at + 4 <= b.size() && std::equal(sig, sig + 4, b.begin() + static_cast<ptrdiff_t>(at));
}

// Removes the blocks of one kind from an extra field (ZIP64 blocks once their
// values are read: the writer makes its own).  Returns false when the field
// is malformed.
bool DropExtraBlocks(Bytes& extra, uint16_t dropped) {
    Bytes kept;
    size_t at = 0;
    while (at + kExtraBlockHeaderSize <= extra.size()) {
        FieldReader block(extra.data() + at);
        const uint16_t id = block.u16();
        const size_t end = at + kExtraBlockHeaderSize + block.u16();
        if (end > extra.size()) return false;
        if (id != dropped) {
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

// The Unicode Path field of one record's extra field that matches the
// stored name, or "".
std::string UnicodePathOf(const ZipEntry& e, const Bytes& extra) {
    const char* text = nullptr;
    uint32_t length = 0;
    if (!FindUnicodePath(extra.data(), static_cast<uint32_t>(extra.size()), e.name.data(),
                         static_cast<uint32_t>(e.name.size()), &text, &length)) {
        return "";
    }
    return std::string(text, length);
}

// Whether the central record says the entry comes from DOS or Windows,
// whose archivers write names without the flag in an OEM code page.
bool FromDosOrWindows(const ZipEntry& e) { return IsDosLikeHost(static_cast<uint8_t>(e.version_made_by >> 8)); }

// The name of an entry as the extractor will make it, by the rule of
// format/name_source.h, which is how unzip and 7-Zip read it.  Any name so
// made is stored as flagged UTF-8, without Unicode Path fields (which match
// the old name only), so that every reader and the extractor make the same
// name of it, and the checks see that name.  A name in a code page is made
// from the code page `names` gives; without one it is kept as stored
// (NAME_CODE_PAGE): the extractor reads it in the OEM code page of the
// system that runs it.
//
// With `as_extractor` the names are shown as the extractor makes them from
// a finished file, without refusing any.
void TakeName(ZipEntry& e, const NameReading& names, const std::string& quoted) {
    const char* text = nullptr;
    uint32_t length = 0;
    const EntryExtras extras{e.local_extra.data(), static_cast<uint32_t>(e.local_extra.size()), e.central_extra.data(),
                             static_cast<uint32_t>(e.central_extra.size())};
    e.name_source = FindEntryNameSource(e.flags, static_cast<uint8_t>(e.version_made_by >> 8), e.name.data(),
                                        static_cast<uint32_t>(e.name.size()), extras, &text, &length);
    // Plain ASCII reads the same in every code page: no code page to ask for.
    if (e.name_source == NAME_CODE_PAGE && IsAscii(e.name)) e.name_source = NAME_STORED;
    // Readers take the central record's field; the extractor of a spanned
    // set sees the local one only.
    if (!names.as_extractor && e.name_source == NAME_UNICODE_PATH) {
        const std::string local_field = UnicodePathOf(e, e.local_extra);
        const std::string central_field = UnicodePathOf(e, e.central_extra);
        if (!local_field.empty() && !central_field.empty() && local_field != central_field) {
            throw BuildError("entry " + quoted + " has Unicode Path fields that name it differently in its local (" +
                             QuotedName(local_field) + ") and central (" + QuotedName(central_field) +
                             ") headers: readers would make different files of it");
        }
    }
    std::string utf8;
    if (names.as_extractor) {
        if (e.name_source == NAME_UNICODE_PATH) {
            utf8.assign(text, length);
        } else if (e.name_source != NAME_CODE_PAGE || names.code_page == 0) {
            return;
        } else {
            CodePageToUtf8(names.code_page, e.name, &utf8, true);
        }
        e.name = std::move(utf8);
        return;
    }
    switch (e.name_source) {
        case NAME_STORED:
            // Plain ASCII, or UTF-8 from an archiver on Unix or macOS.
            if (IsAscii(e.name)) return;
            utf8 = e.name;
            break;
        case NAME_NOT_UTF8:
            return;  // refused by the checks
        case NAME_UNICODE_PATH:
            utf8.assign(text, length);
            break;
        default:
            if (names.code_page == 0) {
                if (IsValidUtf8(e.name.data(), static_cast<uint32_t>(e.name.size()))) {
                    // The extractor of a spanned set, which reads local
                    // headers alone and sees no host, would read it as
                    // UTF-8; the archiver meant a code page.
                    throw BuildError("entry name " + quoted +
                                     " comes from a DOS or Windows archiver, whose names are in a code page, but is "
                                     "well-formed UTF-8 as well; give --name-encoding CP (or UTF-8) to say how to "
                                     "read it");
                }
                return;
            }
            if (!CodePageToUtf8(names.code_page, e.name, &utf8)) {
                throw BuildError("entry name " + quoted + " holds bytes with no character in " +
                                 (names.code_page == kCodePageUtf8 ? std::string("UTF-8")
                                                                   : "code page " + std::to_string(names.code_page)));
            }
            break;
    }
    e.name = std::move(utf8);
    e.flags |= kFlagUtf8;
    e.name_source = NAME_STORED;
    DropExtraBlocks(e.local_extra, kUnicodePathField);
    DropExtraBlocks(e.central_extra, kUnicodePathField);
}

// Whether the attributes mark the entry as a folder, as Windows archivers
// read them: the DOS directory bit for DOS-like hosts, the mode for Unix.
bool MarkedAsFolder(const ZipEntry& e) {
    if (FromDosOrWindows(e)) return (e.external_attributes & kDosDirectoryAttribute) != 0;
    const uint8_t host = static_cast<uint8_t>(e.version_made_by >> 8);
    return host == kHostUnix && ((e.external_attributes >> 16) & kUnixTypeMask) == kUnixDirectory;
}

// Where the central directory lies, from the end record.
struct CentralDirectory {
    uint64_t start = 0;  // in the file
    uint64_t size = 0;
    uint64_t shift = 0;  // added to every stored offset
    uint64_t entries = 0;
    Bytes comment;
};

// Replaces the values of `values` that are markers by those of the ZIP64
// field in `extra` (format/zip_records.h); BuildError, naming `what`, when
// the field is missing or too short for them.
void TakeZip64(const Bytes& extra, uint64_t* values, uint32_t count, const std::string& what) {
    if (TakeZip64Values(extra.data(), static_cast<uint32_t>(extra.size()), values, count) == ZIP64_DAMAGED) {
        throw BuildError("damaged archive: " + what +
                         " marks ZIP64 values that it has no ZIP64 field for, or a field too short for them");
    }
}

// The end record: the last signature where one can lie, as other readers
// take it.  When its comment runs past the end of the file the archive is
// cut short or damaged; an earlier record that happens to fit would
// describe entries no other tool lists.  Before it, the ZIP64 locator
// points to the ZIP64 end record, whose values count.
CentralDirectory ReadEndRecord(const ByteSource& f, uint64_t file_size) {
    // `tail` holds the end of the file from `tail_at`, room for the locator
    // of ZIP64 included.
    const uint64_t lowest = file_size > kEndRecordSize + kMaxField16 ? file_size - kEndRecordSize - kMaxField16 : 0;
    const uint64_t tail_at = lowest >= kZip64LocatorSize ? lowest - kZip64LocatorSize : 0;
    const Bytes tail = f.ReadRange(tail_at, static_cast<size_t>(file_size - tail_at));
    uint64_t end = UINT64_MAX;
    for (uint64_t p = file_size - kEndRecordSize;; --p) {
        if (SigAt(tail, p - tail_at, ZipSignatures().end)) {
            end = p;
            break;
        }
        if (p == lowest) break;
    }
    if (end == UINT64_MAX) throw BuildError("not a ZIP archive: no end-of-central-directory record found");
    FieldReader r(tail.data() + (end - tail_at) + kSignatureSize);
    uint64_t disk = r.u16();
    uint64_t central_disk = r.u16();
    uint64_t entries_here = r.u16();
    uint64_t entries_total = r.u16();
    uint64_t central_size = r.u32();
    uint64_t central_offset = r.u32();
    const uint16_t comment_length = r.u16();
    if (end + kEndRecordSize + comment_length > file_size) {
        throw BuildError("damaged archive: the comment of the end record runs past the end of the file");
    }
    const bool marked = disk == kMaxField16 || central_disk == kMaxField16 || entries_here == kMaxField16 ||
                        entries_total == kMaxField16 || central_size == kZip64Marker32 ||
                        central_offset == kZip64Marker32;
    uint64_t directory_end = end;  // where the central directory ends
    const uint64_t locator = end >= kZip64LocatorSize ? end - kZip64LocatorSize : 0;
    if (end >= kZip64LocatorSize && SigAt(tail, locator - tail_at, kSigZip64Locator)) {
        FieldReader l(tail.data() + (locator - tail_at) + kSignatureSize);
        const uint32_t record_disk = l.u32();
        const uint64_t record_offset = U64(l);
        const uint32_t disks = l.u32();
        if (record_disk != 0 || disks > 1) {
            throw BuildError("the archive spans several disks or parts; join it into one file first");
        }
        // Where the locator says, or, with data in front of the archive,
        // right before the locator.
        uint64_t at = record_offset;
        Bytes record;
        if (at <= locator && locator - at >= kZip64EndRecordSize) record = f.ReadRange(at, kZip64EndRecordSize);
        if (record.empty() || !SigAt(record, 0, kSigZip64End)) {
            at = locator >= kZip64EndRecordSize ? locator - kZip64EndRecordSize : 0;
            record = f.ReadRange(at, std::min<uint64_t>(kZip64EndRecordSize, locator));
            if (!SigAt(record, 0, kSigZip64End) || record.size() < kZip64EndRecordSize) {
                throw BuildError("damaged archive: the ZIP64 end record the locator points to is missing");
            }
        }
        FieldReader z(record.data() + kSignatureSize);
        const uint64_t record_size = U64(z);
        if (record_size < kZip64EndRecordSize - 12 || record_size > locator - at - 12) {
            throw BuildError("damaged archive: the ZIP64 end record's size does not fit before its locator");
        }
        z.skip(4);  // versions
        const uint32_t disk64 = z.u32();
        const uint32_t central_disk64 = z.u32();
        const uint64_t here64 = U64(z);
        const uint64_t total64 = U64(z);
        const uint64_t size64 = U64(z);
        const uint64_t offset64 = U64(z);
        // A field the end record holds whole must agree with the ZIP64 one.
        auto agree = [](uint64_t value, uint64_t marker, uint64_t value64) {
            return value == marker || value == value64;
        };
        if (!agree(disk, kMaxField16, disk64) || !agree(central_disk, kMaxField16, central_disk64) ||
            !agree(entries_here, kMaxField16, here64) || !agree(entries_total, kMaxField16, total64) ||
            !agree(central_size, kZip64Marker32, size64) || !agree(central_offset, kZip64Marker32, offset64)) {
            throw BuildError("damaged archive: the end record and the ZIP64 end record disagree");
        }
        disk = disk64;
        central_disk = central_disk64;
        entries_here = here64;
        entries_total = total64;
        central_size = size64;
        central_offset = offset64;
        directory_end = at;
    } else if (marked) {
        throw BuildError(
            "damaged archive: the end record marks ZIP64 values, but no ZIP64 end record locator precedes it");
    }
    if (disk != 0 || central_disk != 0 || entries_here != entries_total) {
        throw BuildError("the archive spans several disks or parts; join it into one file first");
    }
    if (central_size > directory_end || central_offset > directory_end - central_size) {
        throw BuildError("damaged archive: the central directory lies outside the file");
    }
    // Every central record takes at least its fixed part.
    if (entries_total > central_size / kCentralRecordSize) {
        throw BuildError("damaged archive: the central directory is too small for its " +
                         std::to_string(entries_total) + " entries");
    }
    CentralDirectory cd;
    cd.start = directory_end - central_size;
    cd.size = central_size;
    // Data in front of the archive (another tool's prefix) shifts every offset.
    cd.shift = cd.start - central_offset;
    cd.entries = entries_total;
    cd.comment.assign(r.here(), r.here() + comment_length);
    // In a finished file of an earlier builder the comment runs on over the
    // zero padding of its archive section; those zeros are no part of the
    // text.
    while (!cd.comment.empty() && cd.comment.back() == 0) cd.comment.pop_back();
    return cd;
}

// The central directory read in pieces: a window of it, moved on as the
// records are read front to back.
class CentralReader {
public:
    CentralReader(const ByteSource& file, uint64_t start, uint64_t size) : file_(file), start_(start), size_(size) {}
    uint64_t Size() const { return size_; }
    // `count` bytes at `at` within the directory, which holds them; valid
    // until the next call.
    const uint8_t* At(uint64_t at, uint64_t count) {
        if (at < window_at_ || at + count > window_at_ + window_.size()) {
            // Read onward, a window ahead of a walk front to back; elsewhere
            // (records read in another order) just what is asked for.
            constexpr uint64_t kWindow = 256 << 10;
            const uint64_t size = at == next_ ? std::min(size_ - at, std::max(count, kWindow)) : count;
            window_.resize(static_cast<size_t>(size));
            file_.ReadAt(start_ + at, window_.data(), window_.size());
            window_at_ = at;
        }
        next_ = at + count;
        return window_.data() + (at - window_at_);
    }

private:
    const ByteSource& file_;
    uint64_t start_;
    uint64_t size_;
    Bytes window_;
    uint64_t window_at_ = 0;
    uint64_t next_ = 0;  // where the last bytes asked for end
};

// What a central record gives besides the entry's fields.
struct CentralRecord {
    ZipEntry entry;
    uint64_t compressed_size = 0;
    uint64_t local_offset = 0;
    uint64_t end = 0;  // within the directory
};

// Central record `index` (from 0) at `at` within the directory `cd`.
CentralRecord ReadCentralRecord(CentralReader& cd, uint64_t at, uint64_t index) {
    const uint64_t central_size = cd.Size();
    const uint8_t* fixed = at + kCentralRecordSize <= central_size ? cd.At(at, kCentralRecordSize) : nullptr;
    if (fixed == nullptr || !std::equal(fixed, fixed + kSignatureSize, ZipSignatures().central)) {
        throw BuildError("damaged archive: central directory record " + std::to_string(index + 1) + " is missing");
    }
    FieldReader c(fixed + kSignatureSize);
    CentralRecord record;
    ZipEntry& e = record.entry;
    e.version_made_by = c.u16();
    e.version_needed = c.u16();
    e.flags = c.u16();
    e.method = c.u16();
    e.mod_time = c.u16();
    e.mod_date = c.u16();
    e.crc = c.u32();
    record.compressed_size = c.u32();
    e.uncompressed_size = c.u32();
    const uint16_t name_length = c.u16();
    const uint16_t extra_length = c.u16();
    const uint16_t entry_comment_length = c.u16();
    const uint16_t disk_start = c.u16();
    e.internal_attributes = c.u16();
    e.external_attributes = c.u32();
    record.local_offset = c.u32();
    record.end = at + kCentralRecordSize + name_length + extra_length + entry_comment_length;
    if (record.end > central_size) throw BuildError("damaged archive: a central directory record runs past its end");
    const uint8_t* name = cd.At(at, record.end - at) + kCentralRecordSize;
    e.name.assign(reinterpret_cast<const char*>(name), name_length);
    e.central_extra.assign(name + name_length, name + name_length + extra_length);
    e.comment.assign(name + name_length + extra_length, name + name_length + extra_length + entry_comment_length);
    const std::string q = QuotedName(e.name);
    // The values whose fields are markers come from the ZIP64 field, in
    // this order, as the extractor checks them.
    uint64_t values[4] = {e.uncompressed_size, record.compressed_size, record.local_offset, disk_start};
    TakeZip64(e.central_extra, values, 4, "the central record of entry " + q);
    e.uncompressed_size = values[0];
    record.compressed_size = values[1];
    record.local_offset = values[2];
    if (values[3] != 0) throw BuildError("the archive spans several disks or parts; join it into one file first");
    // Version 4.5 says ZIP64 alone, whose records the writer makes anew
    // where needed: without them the entry needs what its method needs.
    if (e.version_needed == kVersionZip64) {
        e.version_needed = e.method == kMethodStored && !(e.flags & kFlagEncrypted) ? kVersionPlain : kVersionDeflate;
    }
    if (!DropExtraBlocks(e.central_extra, kExtraZip64))
        throw BuildError("damaged archive: bad extra field of entry " + q);
    return record;
}

// The local header of the entry that `record` describes, at `local` in the
// file, checked against it; its extra field goes into the entry.  Returns
// where the entry's data starts.
uint64_t ReadLocalRecord(const ByteSource& f, uint64_t local, uint64_t central_start, CentralRecord& record) {
    ZipEntry& e = record.entry;
    const std::string q = QuotedName(e.name);
    Bytes l;
    if (local + kLocalHeaderSize <= central_start) l = f.ReadRange(local, kLocalHeaderSize);
    if (l.empty() || !SigAt(l, 0, ZipSignatures().local)) {
        throw BuildError("damaged archive: the local header of entry " + q + " is missing");
    }
    FieldReader h(l.data() + kSignatureSize);
    h.skip(2);  // version needed
    const uint16_t local_flags = h.u16();
    const uint16_t local_method = h.u16();
    h.skip(8);  // time, date and CRC: the central record's count
    const uint32_t local_csize = h.u32();
    const uint32_t local_usize = h.u32();
    const uint16_t local_name_length = h.u16();
    const uint16_t local_extra_length = h.u16();
    const uint64_t data = local + kLocalHeaderSize + local_name_length + local_extra_length;
    if (data > central_start || record.compressed_size > central_start - data) {
        throw BuildError("damaged archive: the data of entry " + q + " runs into the central directory");
    }
    const Bytes name_and_extra = f.ReadRange(local + kLocalHeaderSize, local_name_length + local_extra_length);
    if (local_name_length != e.name.size() ||
        !std::equal(e.name.begin(), e.name.end(), name_and_extra.begin(),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
        throw BuildError("damaged archive: local and central names of entry " + q + " differ");
    }
    if (((local_flags ^ e.flags) & (kFlagEncrypted | kFlagDescriptor)) != 0 || local_method != e.method) {
        throw BuildError("damaged archive: local and central headers of entry " + q + " disagree");
    }
    e.local_extra.assign(name_and_extra.begin() + local_name_length, name_and_extra.end());
    // The sizes are the central record's; a local header that marks them
    // must still carry them.
    uint64_t local_sizes[2] = {local_usize, local_csize};
    TakeZip64(e.local_extra, local_sizes, 2, "the local header of entry " + q);
    if (!DropExtraBlocks(e.local_extra, kExtraZip64))
        throw BuildError("damaged archive: bad extra field of entry " + q);
    return data;
}

}  // namespace

namespace {

// The entry of the central record at `at`, checked against its local
// header, its name taken as `names` says; *record_end is where the record
// ends within the directory, *local and *data_end where the entry lies.
ZipEntry ReadEntry(const std::shared_ptr<const ByteSource>& source, const CentralDirectory& directory,
                   CentralReader& cd, uint64_t at, uint64_t index, const NameReading& names, uint64_t* record_end,
                   uint64_t* local_at, uint64_t* data_end) {
    CentralRecord record = ReadCentralRecord(cd, at, index);
    if (record.local_offset >= directory.start - directory.shift) {
        throw BuildError("damaged archive: the local header of entry " + QuotedName(record.entry.name) + " is missing");
    }
    const uint64_t local = record.local_offset + directory.shift;
    const uint64_t data = ReadLocalRecord(*source, local, directory.start, record);
    ZipEntry& e = record.entry;
    const std::string q = QuotedName(e.name);
    TakeName(e, names, q);
    e.source = {EntrySource::Kind::kArchiveRange, {}, source, data, record.compressed_size};
    if (!e.IsDirectory() && MarkedAsFolder(e)) {
        // A folder without the separator at the end of its name: the
        // extractor would make a file of it.  It is written as a folder.
        if (e.uncompressed_size != 0) {
            throw BuildError("entry " + q + " is marked as a folder but holds " + std::to_string(e.uncompressed_size) +
                             " bytes");
        }
        e.name += '/';
        e.source = {};
        e.crc = 0;
        e.method = kMethodStored;
        e.flags &= static_cast<uint16_t>(~kFlagEncrypted);
    }
    *record_end = record.end;
    *local_at = local;
    *data_end = data + record.compressed_size;
    return std::move(record.entry);
}

}  // namespace

ZipListing::ZipListing(std::shared_ptr<const ByteSource> source, const NameReading& names)
    : source_(std::move(source)), names_(names) {
    const ByteSource& f = *source_;
    const uint64_t file_size = f.Size();
    if (file_size < kEndRecordSize) throw BuildError("not a ZIP archive: too short for an end record");
    MakeCrcTable();  // for the CRCs of Unicode Path fields

    const CentralDirectory directory = ReadEndRecord(f, file_size);
    start_ = directory.start;
    size_ = directory.size;
    shift_ = directory.shift;
    comment_ = directory.comment;

    // Every record is read and checked here; of each entry only where it
    // lies is kept.
    CentralReader cd(f, directory.start, directory.size);
    uint64_t at = 0;  // within the directory
    for (uint64_t i = 0; i < directory.entries; ++i) {
        Located x{0, 0, at};
        (void)ReadEntry(source_, directory, cd, at, i, names_, &at, &x.local, &x.data_end);
        located_.push_back(x);
    }
    if (at != directory.size) {
        throw BuildError("damaged archive: the central directory size does not match its records");
    }

    std::stable_sort(located_.begin(), located_.end(),
                     [](const Located& a, const Located& b) { return a.local < b.local; });
    for (size_t i = 1; i < located_.size(); ++i) {
        if (located_[i].local < located_[i - 1].data_end) {
            // Named from their records, read again.
            std::string first, second;
            ForEachIn(i - 1, i + 1, [&](ZipEntry& e) { (first.empty() ? first : second) = QuotedName(e.name); });
            throw BuildError("damaged archive: entries " + first + " and " + second + " overlap");
        }
    }
}

void ZipListing::ForEach(const std::function<void(ZipEntry&)>& take) const { ForEachIn(0, located_.size(), take); }

void ZipListing::ForEachIn(size_t from, size_t to, const std::function<void(ZipEntry&)>& take) const {
    const CentralDirectory directory{start_, size_, shift_, located_.size(), {}};
    CentralReader cd(*source_, start_, size_);
    for (size_t i = from; i < to; ++i) {
        uint64_t record_end = 0, local = 0, data_end = 0;
        ZipEntry e =
            ReadEntry(source_, directory, cd, located_[i].record_at, i, names_, &record_end, &local, &data_end);
        take(e);
    }
}

ZipArchive ReadZip(std::shared_ptr<const ByteSource> source, const NameReading& names) {
    const ZipListing listing(std::move(source), names);
    ZipArchive archive;
    archive.comment = listing.Comment();
    archive.entries.reserve(static_cast<size_t>(listing.Count()));
    listing.ForEach([&](ZipEntry& e) { archive.entries.push_back(std::move(e)); });
    return archive;
}

ZipArchive ReadZip(const Bytes& file, const NameReading& names) {
    ZipArchive archive = ReadZip(std::make_shared<BytesSource>(file), names);
    for (ZipEntry& e : archive.entries) {
        if (e.source.kind == EntrySource::Kind::kArchiveRange) {
            e.data = e.source.archive->ReadRange(e.source.offset, e.source.size);
        }
        e.source = {};
    }
    return archive;
}

size_t CountCodePageNames(const ZipArchive& archive) {
    return static_cast<size_t>(std::count_if(archive.entries.begin(), archive.entries.end(),
                                             [](const ZipEntry& e) { return e.name_source == NAME_CODE_PAGE; }));
}

}  // namespace ondrix
