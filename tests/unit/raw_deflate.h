// Raw deflate data (no zlib or gzip wrapper), as ZIP entries and the
// built-in streams hold it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data, int level = 9) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct InflatedStream {
    std::vector<uint8_t> bytes;  // what came out, at most the room given
    bool ended = false;          // the stream's final block was reached
    size_t input_left = 0;       // input bytes after the stream's end
};

inline InflatedStream InflateRawStream(const uint8_t* data, size_t size, size_t room) {
    InflatedStream result;
    result.bytes.assign(room, 0);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return result;
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = result.bytes.data();
    z.avail_out = static_cast<uInt>(room);
    result.ended = inflate(&z, Z_FINISH) == Z_STREAM_END;
    result.input_left = z.avail_in;
    result.bytes.resize(z.total_out);
    inflateEnd(&z);
    return result;
}
