// --name-encoding CP, of build and of the native commands: the Windows code
// page in which the names that are not UTF-8 are read, and the one warning
// about such names when it is not given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/zip/zip_model.h"

namespace ondrix {

struct BuildOptions;

// The code page `value` names ("932", or "cp932" in either case; "UTF-8" or
// "utf8" is 65001); a
// UsageError that lists the supported ones for any other.
uint32_t ParseNameEncoding(const std::string& value);

// The warning about the names of `archive` that the extractor reads in the
// code page of the Windows system that runs it, ending with `advice` (what
// --name-encoding would do); empty when there are none.
std::string CodePageNamesWarning(const ZipArchive& archive, const std::string& advice);
std::string CodePageNamesWarning(const ZipListing& listing, const std::string& advice);
// The same from `count` such names, the first of which is `first`.
std::string CodePageNamesWarning(size_t count, const std::string& first, const std::string& advice);

// Warnings about what the extractor reads in the code page of the Windows
// system that runs it: names kept as stored in a code page, the password.
std::vector<std::string> CodePageWarnings(const BuildOptions& options, const ZipArchive& archive);

}  // namespace ondrix
