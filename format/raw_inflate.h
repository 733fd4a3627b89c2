// zlib's raw DEFLATE decoder (no zlib or gzip wrapper, 32 KiB window) over a
// window the caller owns, with input and output through callbacks.  Used for
// entries by the engine and for the built-in compressed texts.
#pragma once

#include <cstdint>

// Hands over the next block of input in *block; 0 ends the input.
using InflateInput = unsigned (*)(void* context, const uint8_t** block);
// Takes decoded bytes from the window; non-zero stops the decode.
using InflateOutput = int (*)(void* context, const uint8_t* data, unsigned length);

enum InflateStatus : int {
    INFLATE_DONE = 0,       // the final block was decoded and all output taken
    INFLATE_BAD = 1,        // malformed or cut short, or the output stopped it
    INFLATE_NO_MEMORY = 2,  // the decoder's tables could not be had
};

inline constexpr uint32_t kInflateWindowSize = 32768;

// Full windows are handed over as they fill; the last partial window only
// when the stream ended well.
InflateStatus RawInflate(uint8_t* window, InflateInput input, InflateOutput output, void* context);

// A whole stream from memory into [out, out + room).  *produced: the bytes
// written.  Output beyond `room` is not written and makes the result
// INFLATE_BAD.
InflateStatus InflateMemory(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t room, uint32_t* produced,
                            uint8_t* window);
