// Spanned sets: a finished self-extractor spread over several disks of a
// given size.  Volume 1 holds the program (and with .ZIP volumes a .ZIP file
// beside it); every later volume holds one file that continues the archive.
// A local header with its name, extra field and encryption header, a data
// descriptor, a central record and the end record each lie whole on one
// volume; entry data breaks anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/finished/stub_layout.h"
#include "builder/zip/zip_model.h"

namespace ondrix {

// The largest volume file: the extractor addresses a volume with signed
// 32-bit positions.
inline constexpr uint64_t kMaxVolumeSize = 0x7FFFFFFFu;

struct SpanSettings {
    uint64_t volume_size = 0;        // every volume after the first
    uint64_t first_volume_size = 0;  // volume 1, program included
    bool exe_volumes = false;        // volume files named .EXE rather than .ZIP
};

struct VolumeFile {
    bool exe;  // named .EXE (else .ZIP)
    Bytes bytes;
};

struct SpannedVolume {
    std::vector<VolumeFile> files;
    std::string label;  // "PKBACK# 001", ...
};

// Lays the archive out over the volumes and makes volume 1's program with
// `settings` (OPT_SPANNED and, when asked for, OPT_EXE_VOLUMES added).
// BuildError when a volume is too small for a record that must lie whole on
// one, when volume 1 cannot hold the program, when the set would need
// more than 65534 volumes, or when it would need ZIP64 records
// (CheckSpannable).
std::vector<SpannedVolume> MakeSpannedSet(const Bytes& stub, const ZipArchive& archive, StubSettings settings,
                                          const SpanSettings& span);

// Writes the set next to `output` (OUT.exe): folders OUT.disk1, OUT.disk2,
// ... each holding its volume's files under the program's base name and the
// disk's label in a text file (kDiskLabelFile).  Returns the folders.
std::vector<std::string> WriteSpannedSet(const std::string& output, const std::vector<SpannedVolume>& volumes);

// "1440k", "100m", "2g" or a plain count of bytes; UsageError otherwise.
uint64_t ParseVolumeSize(const std::string& text);

}  // namespace ondrix
