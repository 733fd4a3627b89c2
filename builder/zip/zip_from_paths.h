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
// the path's parent with '/' separators, sorted by name.  With `folder`
// (build -C DIR) each path is taken inside that folder and named as given
// there (NameInFolder): "." packs the folder's contents, dot-files among
// them, at the archive's root.  A file entry's content stays in its file
// (EntrySource::kPlainFile) until it is written.  `inputs` receives the device
// and inode of every file read and of every folder listed, so that the output
// can be kept from overwriting one of them and from lying where a later build
// of the same paths would pack it.  BuildError for a `folder` that is not one,
// and when it holds nothing to pack.
struct FileId {
    uint64_t device;
    uint64_t inode;
    std::string path;
    bool folder = false;  // a folder listed, not a file read
};
ZipArchive ZipFromPaths(const std::vector<std::string>& paths, std::vector<FileId>* inputs,
                        const std::string& folder = {});
// The name a PATH given with -C DIR is stored under: PATH without its empty
// and "." parts ("./bin//x/" is "bin/x"; "." and "./" are "", DIR itself).
// UsageError for an empty PATH, an absolute one, and one with a ".." part,
// which could name something outside DIR.
std::string NameInFolder(const std::string& path);
// Adds the file at `path` to `inputs` when it exists (the stub, an icon, an
// archive read).
void NoteInput(const std::string& path, std::vector<FileId>& inputs);
// BuildError when the file at `output` would lie in a folder of `inputs`, or
// exists and is one of their files.
void CheckOutputIsNoInput(const std::string& output, const std::vector<FileId>& inputs);

}  // namespace ondrix
