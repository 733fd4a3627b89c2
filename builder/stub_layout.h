// Turns a stub and an archive into a finished self-extracting file: fills in
// the configuration block and appends the `_ondrix_` section with the
// Preamble and the archive.
#pragma once

#include <cstdint>
#include <string>

#include "builder/bytes.h"
#include "builder/pe_image.h"
#include "builder/zip_model.h"

namespace ondrix {

struct PreambleStrings {
    std::string folder;   // default destination folder
    std::string message;  // startup message
    std::string caption;
    std::string info;     // shown by "-info"
};

struct StubSettings {
    PreambleStrings preamble;
    uint32_t option_flags = 0;
    bool crc_check = true;  // false: stub_crc stays 0
    uint64_t max_file_size = kMaxFinishedSize;  // lowered only by tests
};

// The five strings packed with their NULs; BuildError when a string does not
// fit its room or the region grows past its limit.
Bytes BuildPreamble(const PreambleStrings& strings);

// Where the configuration block lies in a stub; BuildError when it is
// missing, found more than once, outside the sections, or already filled in.
uint32_t FindUnconfiguredBlock(const Bytes& stub, const PeImage& pe);

struct FinishedFile {
    Bytes bytes;
    uint32_t config_offset = 0;
    uint32_t preamble_offset = 0;
    uint32_t archive_offset = 0;
    uint32_t end_record_offset = 0;
    uint32_t total_size = 0;
    uint32_t stub_crc = 0;
    uint32_t section_offset = 0;
    uint32_t section_size = 0;
};

FinishedFile AssembleFinishedFile(const Bytes& stub, const ZipArchive& archive, const StubSettings& settings);

// The self-check CRC the extractor computes over the first archive_offset
// bytes of a finished file (the rule in format/layout.h).  Also used by
// `info`.
bool FinishedFileCrc(const Bytes& file, uint32_t archive_offset, uint32_t option_flags, uint32_t* crc);

}  // namespace ondrix
