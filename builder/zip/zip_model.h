// The archive as the builder handles it: entries with their raw (compressed,
// possibly encrypted) data, read from archives made by other tools
// (zip_reader.cpp), checked against what the extractor takes
// (builder/checks/), written back out as a ZIP whose offsets count from a
// given base, with ZIP64 records only where a value needs them
// (zip_records.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builder/bytes.h"
#include "builder/file_io.h"
#include "format/layout.h"  // kMaxNameLength: the longest name the extractor accepts
#include "format/name_source.h"
#include "format/names.h"
#include "format/zip_records.h"

namespace ondrix {

// The largest finished file: Windows does not start a program of 4 GiB or
// more.
inline constexpr uint64_t kMaxFinishedSize = 0xFFFFFFFFu;

// Where an entry's bytes come from when `data` does not hold them: they are
// read while the finished file is written, never all at once.
struct EntrySource {
    enum class Kind : uint8_t {
        kHeld,          // `data` holds them
        kPlainFile,     // the content of the file at `path`, `size` bytes, to be compressed
        kArchiveRange,  // `size` raw bytes at `offset` in `archive`, copied as they are
    };
    Kind kind = Kind::kHeld;
    std::string path;
    std::shared_ptr<const ByteSource> archive;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct ZipEntry {
    std::string name;
    uint16_t version_made_by = kVersionDeflate;
    uint16_t version_needed = kVersionDeflate;
    uint16_t flags = 0;
    uint16_t method = kMethodStored;
    uint16_t mod_time = 0;
    uint16_t mod_date = 0x21;  // 1980-01-01
    uint32_t crc = 0;
    uint64_t uncompressed_size = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    Bytes local_extra;
    Bytes central_extra;
    Bytes comment;
    Bytes data;  // exactly the compressed size, an encryption header included
    EntrySource source;
    // Where the extractor takes the name from: as the archive read stored it
    // (ReadZip), or NAME_STORED once ReadZip made it UTF-8 to be written.
    EntryNameSource name_source = NAME_STORED;

    // The raw size: what `data` holds or what the source will give (for a
    // plain file, its content before compression).
    uint64_t RawSize() const { return source.kind == EntrySource::Kind::kHeld ? data.size() : source.size; }
    bool IsDirectory() const { return !name.empty() && IsSeparator(name.back()); }
    bool IsEncrypted() const { return (flags & kFlagEncrypted) != 0; }
};

struct ZipArchive {
    std::vector<ZipEntry> entries;
    Bytes comment;
};

// A name as messages show it, in double quotes, control characters and
// bytes that are no part of a UTF-8 character as \xNN (entry_data.cpp).
std::string QuotedName(const std::string& name);
// The length of the well-formed UTF-8 character that starts `text` (1 for
// ASCII), or 0 when none does.
size_t Utf8CharLength(std::string_view text);
bool IsAscii(std::string_view text);

// ---- zip_records.cpp: the records written ----

// "Version needed to extract" of an entry with a ZIP64 field, and of the
// ZIP64 end record.
inline constexpr uint16_t kVersionZip64 = 45;
// Deflate64, which the extractor does not take.
inline constexpr uint16_t kMethodDeflate64 = 9;
inline constexpr uint8_t kSigZip64End[4] = {0x50, 0x4B, 0x06, 0x06};
inline constexpr uint8_t kSigZip64Locator[4] = {0x50, 0x4B, 0x06, 0x07};
// The ZIP64 field of a local header: the block's header and both sizes.
inline constexpr uint32_t kZip64LocalFieldSize = kExtraBlockHeaderSize + 16;

// Where a written archive takes ZIP64 records: a value at or above its
// limit.  The format's own limits are the defaults (0xFFFFFFFF and 0xFFFF
// are markers); tests lower them so that small archives take the ZIP64
// path.  Never a user's choice.
struct Zip64Limits {
    uint64_t size = kZip64Marker32;    // an entry's sizes
    uint64_t offset = kZip64Marker32;  // a local header's offset; the central directory's offset and size
    uint64_t entries = kMaxField16;    // the number of entries
};

// What an entry's records hold besides the entry itself.
struct EntryRecord {
    uint64_t compressed_size = 0;  // an encryption header counted
    uint64_t local_offset = 0;
    // The local header carries the ZIP64 field with both sizes (its 32-bit
    // sizes are markers), and a data descriptor has 64-bit sizes.
    bool zip64 = false;
};

// Whether the local header of an entry whose sizes are at most these takes
// the ZIP64 field.  A writer that knows only bounds before the data (a
// file compressed as it is written) asks with the bounds.
bool LocalNeedsZip64(uint64_t uncompressed_size, uint64_t compressed_size, const Zip64Limits& limits);
// The record of an entry whose sizes are known.
EntryRecord RecordOf(const ZipEntry& entry, uint64_t compressed_size, uint64_t local_offset, const Zip64Limits& limits);

struct WrittenZip {
    Bytes bytes;
    uint64_t end_record_at = 0;  // position of the end record within `bytes`
};

// The records of an archive, appended to `out`: a local header (CRC and
// sizes always in it), a data descriptor with its signature, a central
// record.  A ZIP64 field goes first in the extra field: in the local
// header with both sizes, in the central record with the values whose
// 32-bit fields are markers (in the format's order: uncompressed size,
// compressed size, local header offset).  An entry with a ZIP64 field in
// either record needs version 4.5 in both.  A central record that needs a
// ZIP64 field in an extra field longer than kMaxCentralExtraRead, which the
// extractor would not read, is refused (BuildError).
void AppendLocalHeader(Bytes& out, const ZipEntry& entry, const EntryRecord& record, const Zip64Limits& limits);
void AppendDescriptor(Bytes& out, const ZipEntry& entry, const EntryRecord& record);
void AppendCentralRecord(Bytes& out, const ZipEntry& entry, const EntryRecord& record, const Zip64Limits& limits);
uint64_t LocalHeaderSize(const ZipEntry& entry, bool zip64 = false);
uint64_t DescriptorSize(const ZipEntry& entry, bool zip64);
uint64_t CentralRecordSize(const ZipEntry& entry, const EntryRecord& record, const Zip64Limits& limits);

struct EndRecordFields {
    uint16_t disk = 0;          // the disk the end record lies on
    uint16_t central_disk = 0;  // the disk the central directory starts on
    uint16_t entries_here = 0;  // central records on the end record's disk
    uint16_t entries = 0;       // central records in all
    uint32_t central_size = 0;
    uint32_t central_offset = 0;  // on central_disk
};
// The end record of a spanned set, whose values always fit.
void AppendEndRecord(Bytes& out, const EndRecordFields& fields, const Bytes& comment);

// The central directory of an archive in one piece.
struct Directory {
    uint64_t entries = 0;
    uint64_t offset = 0;  // of the first central record
    uint64_t size = 0;
};
bool DirectoryNeedsZip64(const Directory& directory, const Zip64Limits& limits);
// The records after the central directory, which ends at `at`: the ZIP64
// end record and its locator when the directory needs them, then the end
// record (with markers in the fields that do not fit).  Returns the
// position of the end record.
uint64_t AppendEndRecords(Bytes& out, uint64_t at, const Directory& directory, const Bytes& comment,
                          const Zip64Limits& limits);
uint64_t EndRecordsSize(const Directory& directory, size_t comment_size, const Zip64Limits& limits);

// Writes local entries (CRC and sizes always in the local header; a data
// descriptor with its signature after the data of each entry with bit 3),
// the central directory and the end records.  Every stored offset is
// `base` plus the position within the output.
WrittenZip WriteZip(const ZipArchive& archive, uint64_t base, const Zip64Limits& limits = {});
// Exact size of what WriteZip produces at `base`.
uint64_t ZipSize(const ZipArchive& archive, uint64_t base = 0, const Zip64Limits& limits = {});
// The same, appended to `out`: offsets count from the start of `out`, and the
// result is the position of the end record in `out`.
uint64_t AppendZip(const ZipArchive& archive, Bytes& out, const Zip64Limits& limits = {});

// ---- zip_reader.cpp: archives made by other tools ----

// How ReadZip takes the names that are not flagged UTF-8.
struct NameReading {
    // A name that a Unicode Path field gives, and a well-formed UTF-8 name
    // from an archiver that is not on DOS or Windows, is always taken as
    // UTF-8 (format/name_source.h).  A name left (from DOS or Windows, or
    // not UTF-8) is read in this code page (65001: UTF-8); 0: it stays as
    // stored (NAME_CODE_PAGE), but one from DOS or Windows that is
    // well-formed UTF-8 is refused, since the extractor of a spanned set,
    // which sees no host, would read it as UTF-8.  A name so made is flagged
    // UTF-8, and its Unicode Path fields, which match the old name only, are
    // dropped.
    uint32_t code_page = 0;
    // The names as the extractor makes them, to be shown, none refused: a
    // byte with no character in the code page as U+FFFD rather than a
    // failed read.
    bool as_extractor = false;
};

// Parses a ZIP made by any tool through its central directory and returns its
// entries in the order of their local headers, their data left in `source`
// (read from it while writing).  The overload for bytes in memory copies each
// entry's data into `data`.  Reads ZIP64 records; refuses spanned sets,
// and records that do not hold together (a ZIP64 value claimed by a marker
// whose field is missing or too short among them).  Each name's source is found from
// its local header, as the extractor reads it, and the name taken as `names`
// says; BuildError names an entry whose bytes have no character in the code
// page.  An entry whose attributes mark it as a folder then gets the
// separator at the end of its name (and no data); one that holds data as well
// is refused.  Zero bytes at the end of the archive comment (a finished
// file's padding) are dropped.
ZipArchive ReadZip(std::shared_ptr<const ByteSource> file, const NameReading& names = {});
ZipArchive ReadZip(const Bytes& file, const NameReading& names = {});

// The same read through without holding the archive: the central directory
// is read in pieces of at most some 256 KiB, every check ReadZip makes is
// made on construction (BuildError), and of each entry only where its
// records lie is kept (24 bytes); ForEach reads the entries again, one at a
// time, in the order of their local headers.  ReadZip collects them.
class ZipListing {
public:
    explicit ZipListing(std::shared_ptr<const ByteSource> file, const NameReading& names = {});
    uint64_t Count() const { return located_.size(); }
    const Bytes& Comment() const { return comment_; }
    // `take` may move the entry away.
    void ForEach(const std::function<void(ZipEntry&)>& take) const;

private:
    struct Located {
        uint64_t local;      // the local header, in the file
        uint64_t data_end;   // the end of its data
        uint64_t record_at;  // the central record, within the directory
    };
    void ForEachIn(size_t from, size_t to, const std::function<void(ZipEntry&)>& take) const;
    std::shared_ptr<const ByteSource> source_;
    NameReading names_;
    uint64_t start_ = 0;  // the central directory, in the file
    uint64_t size_ = 0;
    uint64_t shift_ = 0;
    Bytes comment_;
    std::vector<Located> located_;
};
// The entries whose names the extractor reads in the OEM code page of the
// system that runs it (name_source NAME_CODE_PAGE: not flagged, not ASCII,
// no Unicode Path field in the local header).
size_t CountCodePageNames(const ZipArchive& archive);

// ---- entry_data.cpp: an entry's data ----

// Hands an entry's raw data (data, or its source's bytes) to `take` in pieces
// of at most a few MiB.
void ForEachRawPiece(const ZipEntry& entry, const std::function<void(const uint8_t*, size_t)>& take);

// Inflates (or copies) a plain entry's data and checks its size and CRC and
// that the deflate stream fills the compressed size exactly.
void VerifyEntryData(const ZipEntry& entry);

}  // namespace ondrix
