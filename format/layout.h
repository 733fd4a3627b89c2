// The layout of a finished file and the rules the extractor checks it by:
// the configuration block that a builder fills in, the Preamble it appends,
// the self-check range, the end record and the entry point.  The stub runs
// these rules on its own file; the builder runs the same ones when it shows
// what a finished file holds.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct StubConfig {
    uint8_t signature[8];        // "XKQ" 0x01 "sfx" 0x02
    uint32_t stub_crc;           // CRC-32 of the covered range, this field as 0; 0 = no check
    uint32_t archive_offset;     // first local header; end of the covered range
    uint32_t preamble_offset;    // 0 = no Preamble
    uint32_t end_record_offset;  // 0 = no end check
    uint32_t total_size;         // sum of the uncompressed sizes
    uint32_t option_flags;
    // With OPT_LARGE_TOTAL: the upper half of the sum of the uncompressed
    // sizes (total_size is the lower half).  Earlier extractors ignore it.
    uint32_t total_size_high;
    // With OPT_ARCHIVE_BESIDE: the upper half of the end record's offset in
    // the archive beside the program (end_record_offset is the lower half).
    uint32_t end_record_offset_high;
    uint8_t reserved1[2];
    uint16_t configured;  // 0 = never filled in by a builder
    // With OPT_ARCHIVE_BESIDE: the CRC-32 of the archive beside the program
    // from its central directory to its end, which ties the two together.
    uint32_t directory_crc;
    uint8_t reserved2[6];
    uint32_t entry_point;  // AddressOfEntryPoint the file's header must hold
    uint8_t reserved3[2];
};
#pragma pack(pop)
static_assert(sizeof(StubConfig) == 60, "the block is 60 bytes");

inline constexpr uint8_t kStubConfigSignature[8] = {'X', 'K', 'Q', 0x01, 's', 'f', 'x', 0x02};
inline constexpr uint32_t kStubConfigCrcOffset = 8;

enum OptionFlags : uint32_t {
    OPT_OVERWRITE = 0x2,
    OPT_CAPTION = 0x10,
    OPT_ENCRYPTED = 0x100,
    OPT_AUTO = 0x200,
    OPT_CRC_FROM_SECTIONS = 0x800,
    OPT_SPANNED = 0x1000,
    OPT_EXE_VOLUMES = 0x8000,
    OPT_SETUP_TITLE = 0x40000,
    OPT_STARTUP_QUERY = 0x80000,
    OPT_QUERY_OKCANCEL = 0x100000,
    // The Preamble's texts are UTF-8 rather than the system's ANSI code
    // page; earlier extractors ignore the bit.
    OPT_UTF8_TEXTS = 0x1000000,
    // The default folder's %NAME% variables are expanded from the
    // environment at start-up (format/folder_variables.h); earlier
    // extractors ignore the bit.
    OPT_EXPAND_FOLDER = 0x2000000,
    // The password is taken in UTF-8 rather than the system's ANSI code
    // page (see PasswordInUtf8); earlier extractors ignore the bit.
    OPT_UTF8_PASSWORD = 0x4000000,
    // The entries hold 4 GiB or more in all: total_size_high holds the
    // upper half of the sum; earlier extractors ignore the bit.
    OPT_LARGE_TOTAL = 0x8000000,
    // The archive lies beside the program, in a file of the program's name
    // with the extension kBesideExtension (a finished file of 4 GiB or more
    // is not started by Windows): archive_offset ends the program's file,
    // the archive starts at 0 in its own, and the end record lies at
    // EndRecordOffset there; directory_crc is checked before the run.
    OPT_ARCHIVE_BESIDE = 0x10000000,
};

inline constexpr char kBesideExtension[] = ".zip";

inline bool ArchiveBeside(const StubConfig& config) { return (config.option_flags & OPT_ARCHIVE_BESIDE) != 0; }

// Where the first local header lies in the file that holds the archive.
inline uint64_t ArchiveStart(const StubConfig& config) { return ArchiveBeside(config) ? 0 : config.archive_offset; }

// Where the end record lies in the file that holds the archive (0: not
// checked).
inline uint64_t EndRecordOffset(const StubConfig& config) {
    const uint64_t high = ArchiveBeside(config) ? config.end_record_offset_high : 0;
    return high << 32 | config.end_record_offset;
}

// The sum of the entries' uncompressed sizes: total_size, with
// total_size_high above it when the file says OPT_LARGE_TOTAL.
inline uint64_t TotalSize(const StubConfig& config) {
    const uint64_t high = (config.option_flags & OPT_LARGE_TOTAL) ? config.total_size_high : 0;
    return high << 32 | config.total_size;
}

// The bytes a typed password becomes, which must be those its archive was
// encrypted with: UTF-8 for a file marked OPT_UTF8_PASSWORD (the builder's
// own, whose passwords are given in UTF-8), so that the same characters
// open it on any system; otherwise the system's ANSI code page, as earlier
// extractors took it and as ZIP tools on Windows do (7-Zip among them).
// A password of ASCII characters is the same bytes either way.
inline bool PasswordInUtf8(uint32_t option_flags) { return (option_flags & OPT_UTF8_PASSWORD) != 0; }

// The most the self-check covers: the program's image and its Preamble,
// which the extractor reads whole.  A larger range is no file a builder
// made, and is refused before anything is allocated for it.
inline constexpr uint32_t kMaxCheckedRange = uint32_t{64} << 20;

// Offset of the section table from e_lfanew (PE signature, file header and
// a 224-byte optional header).
inline constexpr uint32_t kSectionTableFromPeHeader = 248;

// The Preamble: five NUL-terminated strings, each with its room (bytes in
// the file, the NUL included).
inline constexpr uint32_t kPreambleMaxSize = 1256;
inline constexpr uint32_t kFolderRoom = 261;
inline constexpr uint32_t kStartupMessageRoom = 514;
inline constexpr uint32_t kCaptionRoom = 65;
inline constexpr uint32_t kInfoTextRoom = 512;
// The second string: the file to open after a completed run, NAME or NAME,
// a TAB and its ARGS (format/open_after.h); empty: nothing to open.
// Earlier extractors read past it.
inline constexpr uint32_t kOpenCommandRoom = 1024;

// Longest entry name the extractor takes (the longest path the system
// holds, in characters: a name in any code page or in UTF-8 has no more
// characters than bytes), and longest password.
inline constexpr uint32_t kMaxNameLength = 32767;
inline constexpr uint32_t kMaxPasswordLength = 254;

// The configuration block in use.  In the stub it is the block in the
// program's own initialised data; native builds load it from a finished file.
// Read it through ActiveConfig(), never through a copy the compiler may fold.
const StubConfig& ActiveConfig();
// Native builds only: the block in use is set by a test, or copied from the
// first occurrence of its signature in a finished file (false when the file
// cannot be read or holds no block).
void SetActiveConfigForTesting(const StubConfig& config);
bool LoadActiveConfigFromFile(const char* path);

// ---- Rules over bytes read from the file ------------------------------------

// Offset of the first occurrence of the block's 8-byte `signature` in
// `image` (length bytes), or `length` when there is none.
uint32_t FindConfigBlock(const uint8_t* image, uint32_t length, const uint8_t* signature);

// The self-check CRC over a copy of the file's first `length` bytes (up to
// archive_offset).  The copy's CRC field after the first signature is zeroed
// in place (only the bytes inside the copy); with OPT_CRC_FROM_SECTIONS the
// range starts at the section table.  false when the range can hold no block
// or starts beyond its end.
bool ComputeStubCrc(uint8_t* image, uint32_t length, uint32_t option_flags, const uint8_t* signature, uint32_t* crc);

// The two steps of that rule that a reader taking the range in pieces, front
// to back, makes itself (ComputeStubCrc makes them over the whole copy),
// with `block_at` the first signature in the range (FindConfigBlock).
// Inline, so that the stub's ComputeStubCrc compiles as one piece.
// - The CRC field after the block's signature counts as zero: zeroes the
//   part of it inside the piece [at, at + size) of the range.
inline void ZeroStubCrcField(uint8_t* piece, uint32_t at, uint32_t size, uint32_t block_at) {
    const uint32_t field = block_at + kStubConfigCrcOffset;
    for (uint32_t i = field > at ? field : at; i < field + 4 && i - at < size; ++i) piece[i - at] = 0;
}
// - Where counting starts: 0, or with OPT_CRC_FROM_SECTIONS the section
//   table, named by the range's first 64 bytes (the field zeroed there);
//   past `length` when the range is too short to say, and the check fails
//   when the start lies beyond the range.
uint32_t PeHeaderOffset(const uint8_t* dos_header);
inline uint64_t StubCrcStart(const uint8_t* first_bytes, uint32_t length, uint32_t option_flags) {
    if (!(option_flags & OPT_CRC_FROM_SECTIONS)) return 0;
    if (length < 64) return uint64_t{length} + 1;
    return uint64_t{PeHeaderOffset(first_bytes)} + kSectionTableFromPeHeader;
}

// The Preamble region [preamble_offset, archive_offset): true with its
// length when it lies before the archive and holds at most 1256 bytes.
bool PreambleRegion(const StubConfig& config, uint32_t* length);

// The five strings of a Preamble region, each checked against its room
// before anything is copied.
enum PreambleString : int { PRE_FOLDER = 0, PRE_OPEN, PRE_MESSAGE, PRE_CAPTION, PRE_INFO };
struct PreambleFields {
    const char* text[5];
    uint32_t length[5];
};
enum PreambleVerdict : int {
    PREAMBLE_OK = 0,
    PREAMBLE_NO_NUL,    // a string's NUL lies outside the region
    PREAMBLE_TOO_LONG,  // a string is longer than its room
};
// *bad_string: the first string at fault.
PreambleVerdict SplitPreamble(const char* region, uint32_t length, PreambleFields* out, int* bad_string);

// Whether the extractor looks for the end record at start-up at all.
bool ChecksEndRecord(const StubConfig& config);

// e_lfanew of a DOS header (64 bytes), and whether the 248 bytes of PE
// headers there name the entry point the block expects.
uint32_t PeHeaderOffset(const uint8_t* dos_header);
bool EntryPointMatches(const uint8_t* pe_headers, const StubConfig& config);
inline constexpr uint32_t kPeHeadersRead = 248;
