// What the extractor can take: the checks of an archive's entries, and of
// the file to open and the default folder, before a finished file is made.
#pragma once

#include <cstdint>
#include <string>

#include "builder/zip/zip_model.h"

namespace ondrix {

// Checks every entry against what the extractor can handle (methods, names
// flagged UTF-8 that are not, name lengths and safety, sizes, names that are
// one file on Windows, a file where a folder is needed, directory entries
// with data) and throws BuildError naming the first offending entry.
void CheckArchiveForStub(const ZipArchive& archive);

// Sum of the uncompressed sizes (4 GiB or more goes into the configuration
// block in two halves).
uint64_t TotalUncompressedSize(const ZipArchive& archive);

// A spanned set is written without ZIP64 records: BuildError for an archive
// that would need them (65,535 entries or more, an entry of 4 GiB or more,
// `encryption_room` counted for entries to be encrypted).  Asked before the
// entries are held in memory.
void CheckSpannable(const ZipArchive& archive, uint64_t encryption_room);

// The archive's name of the file --open NAME means: NAME as the archive
// stores it ('/' between folders), or, for an archive made from PATHs
// without -C (`from_paths`), the one file NAME names inside a folder given
// (setup.exe for tree/setup.exe with the PATH tree/).  UsageError when NAME names no file, or more than
// one.
std::string StoredOpenName(const ZipArchive& archive, const std::string& name, bool from_paths);
// The warning for a default folder the extractor would take relative to the
// folder the finished file is run from (where it happens to lie, a
// Downloads folder say): one without a drive and a separator after it
// ("Acme", "C:Acme", "\\Acme") that is not a network path, does not begin
// with a %NAME% variable, and is not "." (which names the program's folder
// on purpose).  Empty when there is nothing to warn about.
std::string RelativeFolderWarning(const std::string& folder);

}  // namespace ondrix
