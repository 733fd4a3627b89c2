// Byte buffers, little-endian fields and the builder's two kinds of failure.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {

using Bytes = std::vector<uint8_t>;

// Something the builder refuses or cannot do; the message is shown as is.
struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A bad command line; the program exits with code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads a field of a buffer, refusing to read past its end.
inline uint16_t Read16(const Bytes& b, uint64_t at) {
    if (at + 2 > b.size()) throw BuildError("unexpected end of data");
    return Get16(b.data() + at);
}
inline uint32_t Read32(const Bytes& b, uint64_t at) {
    if (at + 4 > b.size()) throw BuildError("unexpected end of data");
    return Get32(b.data() + at);
}

inline void Append16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Append32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendBytes(Bytes& b, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    b.insert(b.end(), p, p + size);
}
inline void AppendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Finds `needle` in `haystack` from `from`; returns npos when absent.
inline size_t FindBytes(const Bytes& haystack, const uint8_t* needle, size_t length, size_t from = 0) {
    if (length == 0 || haystack.size() < length) return std::string::npos;
    for (size_t i = from; i + length <= haystack.size(); ++i) {
        if (haystack[i] == needle[0] && std::memcmp(haystack.data() + i, needle, length) == 0) return i;
    }
    return std::string::npos;
}

// Standard ZIP CRC-32 (zlib's).
uint32_t ZipCrc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace ondrix
