// What the extractor can take: the checks of an archive's entries before a
// finished file is made of it.
#pragma once

#include <cstdint>

#include "builder/zip/zip_model.h"

namespace ondrix {

// Checks every entry against what the extractor can handle (methods, names
// flagged UTF-8 that are not, name lengths and safety, sizes, names that are
// one file on Windows, a file where a folder is needed, directory entries
// with data) and throws BuildError naming the first offending entry.
void CheckArchiveForStub(const ZipArchive& archive);

// Sum of the uncompressed sizes; BuildError when it does not fit 32 bits.
uint32_t TotalUncompressedSize(const ZipArchive& archive);

}  // namespace ondrix
