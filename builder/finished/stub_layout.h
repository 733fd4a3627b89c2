// Turns a stub and an archive into a finished self-extracting file: fills in
// the configuration block and appends the Preamble and the archive after the
// stub's image, as data the loader never maps (the extractor reads them
// through the absolute file offsets in the block).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "builder/bytes.h"
#include "builder/finished/icon_file.h"
#include "builder/finished/pe_image.h"
#include "builder/finished/version_resource.h"
#include "builder/zip/zip_model.h"

namespace ondrix {

struct PreambleStrings {
    std::string folder;   // default destination folder
    std::string message;  // startup message
    std::string caption;
    std::string info;  // shown by "-info"
    // The file to open after a run: NAME, or NAME TAB ARGS.  Last here, the
    // Preamble's second string.
    std::string open;
};

struct StubSettings {
    PreambleStrings preamble;
    uint32_t option_flags = 0;
    bool crc_check = true;                      // false: stub_crc stays 0
    uint64_t max_file_size = kMaxFinishedSize;  // lowered only by tests
    std::optional<IconFile> icon;               // the finished file's icon instead of the stub's
    std::string execution_level;                // the manifest's level instead of the stub's; empty: kept
    std::optional<VersionInfo> version_info;    // a version resource for the finished file
};

// The five strings packed with their NULs (folder, open, message, caption,
// info); BuildError when a string does not
// fit its room or the region grows past its limit.
Bytes BuildPreamble(const PreambleStrings& strings);

// Whether a default folder names a variable (%NAME%) for the extractor to
// expand at start-up (OPT_EXPAND_FOLDER).
bool FolderNamesVariables(const std::string& folder);
// The default "-info" text describing the archive.
std::string DefaultInfoText(const ZipArchive& archive);

// Where the configuration block lies in a stub; BuildError when it is
// missing, found more than once, outside the sections, or already filled in.
uint32_t FindUnconfiguredBlock(const Bytes& stub, const PeImage& pe);

struct FinishedFile {
    Bytes bytes;
    uint32_t config_offset = 0;
    uint32_t image_end = 0;  // end of the stub's image; the Preamble starts here
    uint32_t preamble_offset = 0;
    uint32_t archive_offset = 0;
    uint64_t end_record_offset = 0;  // in the archive beside the program, when it is there
    uint64_t total_size = 0;
    uint32_t stub_crc = 0;
    uint64_t file_size = 0;  // the program's
    // The archive lies beside the program (OPT_ARCHIVE_BESIDE), of
    // beside_size bytes; directory_crc covers its directory and end records.
    bool archive_beside = false;
    uint64_t beside_size = 0;
    uint32_t directory_crc = 0;
};

FinishedFile AssembleFinishedFile(const Bytes& stub, const ZipArchive& archive, const StubSettings& settings);

// The steps of AssembleFinishedFile, for a writer that streams the archive:
// the head (the stub's image, with the settings' icon, execution level and
// version in its resources, then the Preamble) is planned first, the archive
// follows it at `archive_offset`, and the head is completed when the archive
// is written.
struct FinishedHead {
    PeImage pe;
    Bytes bytes;  // the first archive_offset bytes of the finished file
    uint32_t config_offset = 0;
    uint32_t image_end = 0;  // the Preamble's offset
    uint32_t archive_offset = 0;
    bool drop_symbols = false;
};
FinishedHead PlanFinishedHead(const Bytes& stub, const StubSettings& settings);

// BuildError when a finished file of `file_size` bytes is larger than the
// extractor can address (or the settings' lower limit).
void CheckFinishedSize(uint64_t file_size, const StubSettings& settings);

// Fills in the configuration block of `head.bytes` (and drops the stub's
// symbol table pointer) and computes the self-check; `out` receives the
// offsets (not the bytes); an archive beside the program is told by `out`
// already (archive_beside, directory_crc).  The PE checksum, when the file
// needs one (NeedsPeChecksum), is left to the caller, who has the whole file.
void CompleteFinishedHead(FinishedHead& head, uint64_t end_record_offset, uint64_t total_size,
                          const StubSettings& settings, FinishedFile& out);
// Writes the sum of the uncompressed sizes into a configuration block: 4 GiB
// or more in two halves, with OPT_LARGE_TOTAL.
void WriteTotalSize(uint8_t* config, uint64_t total_size, uint32_t option_flags);
bool NeedsPeChecksum(const StubSettings& settings);

// When the settings ask for a self-check: computes it over the first
// archive_offset bytes of `file` and writes it into the configuration block
// at config_offset (whose CRC field must be 0).  Returns it, or 0 without a
// check; BuildError when it cannot be computed.
uint32_t SealStubCrc(Bytes& file, uint32_t config_offset, uint32_t archive_offset, const StubSettings& settings);

// The self-check CRC the extractor computes over the first archive_offset
// bytes of a finished file (the rule in format/layout.h), the file read in
// pieces of 1 MiB.  Also used by `info`.
bool FinishedFileCrc(const ByteSource& file, uint32_t archive_offset, uint32_t option_flags, uint32_t* crc);
bool FinishedFileCrc(const Bytes& file, uint32_t archive_offset, uint32_t option_flags, uint32_t* crc);

// The first configuration block's signature in the first `length` bytes of
// a file, read in pieces (FindConfigBlock's rule); `length` (or the file's
// size, when smaller) when there is none.
uint64_t FindConfigBlockIn(const ByteSource& file, uint64_t length);

}  // namespace ondrix
