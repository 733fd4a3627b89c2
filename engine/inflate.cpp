// The work buffers, and the decoder adapter: the raw inflate of
// format/raw_inflate.h with the SlideWindow as its window, fed with the
// entry's input a block at a time and flushing through FlushWindow.
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "format/raw_inflate.h"

namespace {

// An abort raised inside a callback.  Once one is held nothing replaces it
// and nothing more is written: the decoder may call the output once more on
// its way out.
struct DecodeContext {
    Outcome abort;
};

// Hands over the entry's data a block at a time.
unsigned DecoderInput(void* descriptor, const uint8_t** buffer) {
    auto* context = static_cast<DecodeContext*>(descriptor);
    if (context->abort.aborted()) return 0;
    uint32_t got = 0;
    context->abort = FillInput(&got, extract_state.input_buffer, kInputBlockSize);
    if (context->abort.aborted() || got == 0) return 0;
    *buffer = extract_state.input_buffer;
    return got;
}

int DecoderOutput(void* descriptor, const uint8_t*, unsigned length) {
    auto* context = static_cast<DecodeContext*>(descriptor);
    if (context->abort.aborted()) return 1;
    context->abort = FlushWindow(length);
    return context->abort.aborted() ? 1 : 0;
}

}  // namespace

bool AllocateWorkBuffers() {
    ExtractState& s = extract_state;
    s.slide_window = static_cast<uint8_t*>(PlatformAlloc(kWindowAllocSize));
    s.input_buffer = static_cast<uint8_t*>(PlatformAlloc(kInputAllocSize));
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

Outcome FlushWindow(uint32_t n) { return AppendOutput(extract_state.slide_window, n); }

Outcome Inflate() {
    DecodeContext context{kContinue};
    const InflateStatus status = RawInflate(extract_state.slide_window, DecoderInput, DecoderOutput, &context);
    TRY(context.abort);
    if (status == INFLATE_NO_MEMORY) return NotEnoughMemory();
    // A malformed or cut stream leaves its last partial window unwritten;
    // the caller passes over what is left of the entry.
    return kContinue;
}
