// Helpers shared by the engine's sources.
#pragma once

#include <cstdint>

#include "engine/report.h"
#include "format/le.h"

// Moves the archive position forward by `count` bytes (results are not
// examined: a seek past the end shows up as a short read later).
void SkipArchiveBytes(uint32_t count);
