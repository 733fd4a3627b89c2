// Helpers shared by the engine's sources.
#pragma once

#include <cstdint>

#include "engine/report.h"
#include "format/le.h"

// Moves the archive position forward by `count` bytes.  In a spanned set a
// skip that runs past the end of the volume goes on at the start of the
// next one, as the reads do; otherwise a skip past the end ends there (it
// shows up as a short read later).
[[nodiscard]] Outcome SkipArchiveBytes(uint64_t count);
// The next volume of a spanned set (volume_number + 1) as archive_file.
[[nodiscard]] Outcome NextVolume();
