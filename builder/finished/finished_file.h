// Reading a finished self-extracting file back: its configuration block,
// Preamble and the checks the extractor makes at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/bytes.h"
#include "builder/file_io.h"
#include "builder/finished/pe_image.h"
#include "builder/finished/pe_resources.h"
#include "format/layout.h"

namespace ondrix {

// Where the Preamble and the archive lie.
enum class ArchivePlace {
    kAfterImage,      // after the image, data the loader does not map (the builder's layout)
    kArchiveSection,  // in the last section, named _ondrix_ (files of earlier builders)
    kInsideImage,     // elsewhere in the image (no builder's layout)
    kBeside,          // in a ZIP file beside the program (OPT_ARCHIVE_BESIDE)
};

struct FinishedFileReport {
    PeImage pe;
    uint32_t config_offset = 0;
    StubConfig config{};
    bool has_archive_section = false;  // last section named _ondrix_
    uint32_t image_end = 0;            // end of the sections' raw data
    ArchivePlace archive_place = ArchivePlace::kAfterImage;

    bool preamble_ok = false;  // five strings inside the region, each in its room
    std::string preamble_problem;
    std::vector<std::string> preamble;  // folder, open, message, caption, info

    bool crc_ok = false;  // stub_crc matches (or is 0: no check)
    uint32_t crc_computed = 0;
    bool end_record_ok = false;  // SIG_END_RECORD at end_record_offset (or offset 0)
    // An archive beside the program: its file, whether it is there, and
    // whether its directory's CRC is the one in the block.
    std::string beside_path;
    bool beside_found = false;
    uint64_t beside_size = 0;
    bool directory_crc_ok = false;
    bool entry_point_ok = false;  // header's AddressOfEntryPoint equals entry_point
    uint64_t entry_count = 0;     // from the end record, when it holds

    ShownIcon icon;                 // the icon the shell shows for the file
    bool icon_is_stubs = false;     // it is the one the stubs are built with
    ShownManifest manifest;         // the execution level its manifest asks for
    ShownVersion version;           // its version resource
    std::string resources_problem;  // the resource directory cannot be read

    bool AllChecksPass() const {
        return preamble_ok && crc_ok && end_record_ok && entry_point_ok &&
               (archive_place != ArchivePlace::kBeside || directory_crc_ok);
    }
};

// BuildError when the bytes are no finished file: not a PE, no configuration
// block, or a block that was never filled in.  The file is read by position,
// in pieces: its headers, the block, the Preamble, the self-check range (in
// pieces of 1 MiB), the end records and the resources info shows (the icon,
// the manifest and the version).
// `beside` is the archive beside the program when the block says it lies
// there (opened by the caller from BesideArchivePath; nullptr when it
// cannot be opened).
FinishedFileReport InspectFinishedFile(const ByteSource& file, const ByteSource* beside = nullptr);
FinishedFileReport InspectFinishedFile(const Bytes& file);

// The archive beside a program of `program_path`: the name the extractor
// looks for (kBesideExtension in place of the extension).
std::string BesideArchivePath(const std::string& program_path);

// Whether `icon` holds the images of the icon the stubs are built with, in
// their order.
bool IsStubIcon(const ShownIcon& icon);

// Names of the option bits set in `flags`, unknown bits as hex.
std::vector<std::string> OptionNames(uint32_t flags);

}  // namespace ondrix
