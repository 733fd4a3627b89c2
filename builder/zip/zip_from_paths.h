// Zipping files and folders from the local file system.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "builder/zip/zip_model.h"

namespace ondrix {

// DOS date and time of a local time, clamped to 1980-01-01 .. 2107-12-31.
void ToDosDateTime(time_t when, uint16_t* dos_date, uint16_t* dos_time);

// One entry per file and per empty folder under each path, named relative to
// the path's parent with '/' separators, sorted by name.  A file entry's
// content stays in its file (EntrySource::kPlainFile) until it is written.  `inputs` receives
// the device and inode of every file read, so that the output can be kept
// from overwriting one of them.
struct FileId {
    uint64_t device;
    uint64_t inode;
    std::string path;
};
ZipArchive ZipFromPaths(const std::vector<std::string>& paths, std::vector<FileId>* inputs);
// Adds the file at `path` to `inputs` when it exists (the stub, an icon, an
// archive read).
void NoteInput(const std::string& path, std::vector<FileId>& inputs);
// BuildError when the file at `output` exists and is one of `inputs`.
void CheckOutputIsNoInput(const std::string& output, const std::vector<FileId>& inputs);

}  // namespace ondrix
