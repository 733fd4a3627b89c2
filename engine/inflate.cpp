// The decoder adapter: zlib's raw inflate with the SlideWindow as its
// window, fed with whole input blocks and flushing through FlushWindow.
#include <zlib.h>

#include <cstring>

#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace {

// What the callbacks share with Inflate: an abort raised inside them, and
// the length of the last partial window, which is flushed only when the
// stream ended well.
struct DecodeContext {
    AbortContext abort;
    uint32_t pending;
};

// Set when a memory decode met the end of its destination.
constinit bool memory_overflow = false;

voidpf DecoderAlloc(voidpf, uInt items, uInt size) {
    if (size != 0 && items > static_cast<uInt>(-1) / size) return Z_NULL;
    return PlatformAlloc(static_cast<size_t>(items) * size);
}

void DecoderFree(voidpf, voidpf block) { PlatformFree(block); }

// Hands over the bytes that NextInputByte would deliver next, a block at a
// time.
unsigned DecoderInput(void* descriptor, z_const unsigned char** buffer) {
    auto* context = static_cast<DecodeContext*>(descriptor);
    ExtractState& s = extract_state;
    if (s.input_avail > 0) {
        const uint32_t count = static_cast<uint32_t>(s.input_avail);
        *buffer = s.input_ptr;
        s.input_ptr += count;
        s.input_avail = 0;
        return count;
    }
    if (s.memory_mode) return 0;  // a memory source ends at its last byte
    uint32_t got = 0;
    context->abort = FillInput(&got);
    if (context->abort.aborted() || got == 0) return 0;
    *buffer = s.input_buffer;
    s.input_ptr = s.input_buffer + got;
    s.input_avail = 0;
    return got;
}

int DecoderOutput(void* descriptor, unsigned char* window, unsigned length) {
    auto* context = static_cast<DecodeContext*>(descriptor);
    (void)window;  // always the SlideWindow
    if (length < kWindowSize) {
        // Only the end of a decode hands over a partial window; whether it
        // is passed on depends on how the stream ended.
        context->pending = length;
        return 0;
    }
    context->abort = FlushWindow(length);
    return context->abort.aborted() || memory_overflow ? 1 : 0;
}

}  // namespace

bool AllocateWorkBuffers() {
    ExtractState& s = extract_state;
    s.slide_window = static_cast<uint8_t*>(PlatformAlloc(kWindowAllocSize));
    s.input_buffer = static_cast<uint8_t*>(PlatformAlloc(kBlockAllocSize));
    s.output_buffer = static_cast<uint8_t*>(PlatformAlloc(kBlockAllocSize));
    return s.slide_window != nullptr && s.input_buffer != nullptr && s.output_buffer != nullptr;
}

void FreeWorkBuffers() {
    ExtractState& s = extract_state;
    PlatformFree(s.output_buffer);
    PlatformFree(s.input_buffer);
    PlatformFree(s.slide_window);
    s.output_buffer = nullptr;
    s.input_buffer = nullptr;
    s.slide_window = nullptr;
}

AbortContext FlushWindow(uint32_t n) {
    ExtractState& s = extract_state;
    const uint8_t* source = s.slide_window;
    if (s.memory_mode) {
        // Memory output runs on from output_ptr; a destination end, when
        // given, is never passed.
        if (s.output_limit != nullptr) {
            const size_t room = s.output_ptr < s.output_limit ? static_cast<size_t>(s.output_limit - s.output_ptr) : 0;
            if (n > room) {
                n = static_cast<uint32_t>(room);
                memory_overflow = true;
            }
        }
        std::memcpy(s.output_ptr, source, n);
        s.output_ptr += n;
        s.output_count = static_cast<int32_t>((static_cast<uint32_t>(s.output_count) + n) % kBlockSize);
        return kContinue;
    }
    return AppendOutput(source, n);
}

AbortContext Inflate(int* result) {
    const ExtractState& s = extract_state;
    int local_result = 0;
    int& outcome = result ? *result : local_result;
    outcome = 1;

    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    stream.zalloc = DecoderAlloc;
    stream.zfree = DecoderFree;
    if (inflateBackInit(&stream, 15, s.slide_window) != Z_OK) return FatalError(kNotEnoughMemoryText);

    DecodeContext context{kContinue, 0};
    memory_overflow = false;
    stream.next_in = Z_NULL;
    stream.avail_in = 0;
    const int status = inflateBack(&stream, DecoderInput, &context, DecoderOutput, &context);
    // Whatever happened, the decoder's tables go.
    inflateBackEnd(&stream);

    TRY(context.abort);
    if (status == Z_MEM_ERROR) return FatalError(kNotEnoughMemoryText);
    if (status != Z_STREAM_END || memory_overflow) {
        // Malformed, cut short or too long for its destination: the last
        // partial window stays unflushed.
        return kContinue;
    }
    TRY(FlushWindow(context.pending));
    outcome = memory_overflow ? 1 : 0;
    return kContinue;
}
