// The archive as the builder handles it: entries with their raw (compressed,
// possibly encrypted) data, read from archives made by other tools
// (zip_reader.cpp), checked against what the extractor takes
// (builder/checks/), written back out as a plain ZIP whose offsets count from
// a given base (zip_records.cpp).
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

// Finished files are addressed with signed 32-bit positions.
inline constexpr uint64_t kMaxFinishedSize = 0x7FFFFFFFu;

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
    uint32_t uncompressed_size = 0;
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

struct WrittenZip {
    Bytes bytes;
    uint32_t end_record_at = 0;  // position of the end record within `bytes`
};

// The records of an archive, appended to `out`: a local header (CRC and
// sizes always in it), a data descriptor with its signature, a central record,
// an end record.  `compressed_size` counts an encryption header.
void AppendLocalHeader(Bytes& out, const ZipEntry& entry, uint32_t compressed_size);
void AppendDescriptor(Bytes& out, const ZipEntry& entry, uint32_t compressed_size);
void AppendCentralRecord(Bytes& out, const ZipEntry& entry, uint32_t compressed_size, uint32_t local_offset);
struct EndRecordFields {
    uint16_t disk = 0;          // the disk the end record lies on
    uint16_t central_disk = 0;  // the disk the central directory starts on
    uint16_t entries_here = 0;  // central records on the end record's disk
    uint16_t entries = 0;       // central records in all
    uint32_t central_size = 0;
    uint32_t central_offset = 0;  // on central_disk
};
void AppendEndRecord(Bytes& out, const EndRecordFields& fields, const Bytes& comment);
// The end record of an archive in one piece: disk 0 holds everything.
EndRecordFields SingleDiskEnd(size_t entries, uint32_t central_size, uint32_t central_offset);
uint64_t LocalHeaderSize(const ZipEntry& entry);
uint64_t CentralRecordSize(const ZipEntry& entry);
// An offset within an archive; BuildError past 4 GiB.
uint32_t ArchiveOffset(uint64_t position);

// Writes local entries (CRC and sizes always in the local header; a 16-byte
// data descriptor with its signature after the data of each entry with bit 3),
// the central directory and the end record.  Every stored offset is `base`
// plus the position within the output.
WrittenZip WriteZip(const ZipArchive& archive, uint64_t base);
// Exact size of what WriteZip produces.
uint64_t ZipSize(const ZipArchive& archive);
// The same, appended to `out`: offsets count from the start of `out`, and the
// result is the position of the end record in `out`.
uint64_t AppendZip(const ZipArchive& archive, Bytes& out);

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
// entry's data into `data`.  Refuses ZIP64, spanned sets,
// and records that do not hold together.  Each name's source is found from
// its local header, as the extractor reads it, and the name taken as `names`
// says; BuildError names an entry whose bytes have no character in the code
// page.  An entry whose attributes mark it as a folder then gets the
// separator at the end of its name (and no data); one that holds data as well
// is refused.  Zero bytes at the end of the archive comment (a finished
// file's padding) are dropped.
ZipArchive ReadZip(std::shared_ptr<const ByteSource> file, const NameReading& names = {});
ZipArchive ReadZip(const Bytes& file, const NameReading& names = {});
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
