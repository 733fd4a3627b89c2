// Helpers shared by the engine's sources: message formatting and reading
// little-endian fields.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "startup/abort.h"
#include "startup/messages.h"
#include "startup/program_state.h"

// The 500-byte message block of start-up, or a block of the engine's own
// when start-up has not made one.
char* MessageBuffer();

// Formats message `number` with `args` into the message block and shows it
// as an error; the run ends with ABORT_FATAL.
template <typename... Args>
AbortContext FatalMessage(int number, Args... args) {
    char* buffer = MessageBuffer();
    FormatText(buffer, kMessageBufferSize, GetMessageText(number), args...);
    return FatalError(buffer);
}

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Moves the archive position forward by `count` bytes (results are not
// examined: a seek past the end shows up as a short read later).
void SkipArchiveBytes(uint32_t count);
