// Whole-file reads and the all-or-nothing write of the output.
#pragma once

#include <string>

#include "builder/bytes.h"

namespace ondrix {

// BuildError when the file cannot be read or is larger than `limit` bytes.
Bytes ReadFile(const std::string& path, uint64_t limit = 0xFFFFFFFFull);

// Writes to a temporary file in the same folder and renames it over `path`,
// so that a failure leaves nothing at `path`.  `mode` as for chmod.
void WriteFileAtomically(const std::string& path, const Bytes& data, unsigned mode);

// The folder that holds the running program.
std::string ProgramFolder();

}  // namespace ondrix
