#include "format/raw_inflate.h"

#include <zlib.h>

#include <cstring>

#include "platform/platform.h"

namespace {

struct Decode {
    InflateInput input;
    InflateOutput output;
    void* context;
    unsigned pending;  // length of the last partial window
    bool stopped;      // the output refused more
};

unsigned DecoderInput(void* descriptor, z_const unsigned char** buffer) {
    auto* d = static_cast<Decode*>(descriptor);
    if (d->stopped) return 0;
    const uint8_t* block = nullptr;
    const unsigned got = d->input(d->context, &block);
    *buffer = const_cast<unsigned char*>(block);
    return got;
}

int DecoderOutput(void* descriptor, unsigned char* window, unsigned length) {
    auto* d = static_cast<Decode*>(descriptor);
    if (length < kInflateWindowSize) {
        // Only the end of a decode hands over a partial window; whether it is
        // passed on depends on how the stream ended.
        d->pending = length;
        return 0;
    }
    // Once the output has refused, nothing more goes to it: the decoder
    // calls again on its way out with a full window.
    if (d->stopped || d->output(d->context, window, length) != 0) d->stopped = true;
    return d->stopped ? 1 : 0;
}

struct MemorySink {
    const uint8_t* in;
    uint32_t in_size;
    uint8_t* out;
    uint32_t room;
    uint32_t produced;
    bool overflow;
};

unsigned MemoryInput(void* context, const uint8_t** block) {
    auto* m = static_cast<MemorySink*>(context);
    *block = m->in;
    const uint32_t got = m->in_size;
    m->in_size = 0;  // a memory source ends at its last byte
    return got;
}

int MemoryOutput(void* context, const uint8_t* data, unsigned length) {
    auto* m = static_cast<MemorySink*>(context);
    const uint32_t room = m->room - m->produced;
    const uint32_t take = length < room ? length : room;
    std::memcpy(m->out + m->produced, data, take);
    m->produced += take;
    if (take < length) m->overflow = true;
    return m->overflow ? 1 : 0;
}

}  // namespace

// zlib's default allocator, which the decoder uses: zero-filled blocks of the
// program's heap.
extern "C" voidpf zcalloc(voidpf, unsigned items, unsigned size) {
    const uint64_t bytes = static_cast<uint64_t>(items) * size;
    if (bytes > 0x7FFFFFFFu) return Z_NULL;
    return PlatformAlloc(static_cast<size_t>(bytes));
}

extern "C" void zcfree(voidpf, voidpf block) { PlatformFree(block); }

InflateStatus RawInflate(uint8_t* window, InflateInput input, InflateOutput output, void* context) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);  // no zalloc: zcalloc and zcfree above
    if (inflateBackInit(&stream, 15, window) != Z_OK) return INFLATE_NO_MEMORY;
    Decode d{input, output, context, 0, false};
    stream.next_in = Z_NULL;
    stream.avail_in = 0;
    const int status = inflateBack(&stream, DecoderInput, &d, DecoderOutput, &d);
    // Whatever happened, the decoder's tables go.
    inflateBackEnd(&stream);
    if (status == Z_MEM_ERROR) return INFLATE_NO_MEMORY;
    if (status != Z_STREAM_END || d.stopped) return INFLATE_BAD;
    if (d.pending != 0 && output(context, window, d.pending) != 0) return INFLATE_BAD;
    return INFLATE_DONE;
}

InflateStatus InflateMemory(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t room, uint32_t* produced,
                            uint8_t* window) {
    MemorySink m{in, in_size, out, room, 0, false};
    const InflateStatus status = RawInflate(window, MemoryInput, MemoryOutput, &m);
    *produced = m.produced;
    return status;
}
