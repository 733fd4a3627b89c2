// Byte buffers, little-endian fields and the builder's two kinds of failure.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/le.h"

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

// Reads a field of a buffer, refusing to read past its end.
inline uint16_t Read16(const Bytes& b, uint64_t at) {
    if (at + 2 > b.size()) throw BuildError("unexpected end of data");
    return ReadLe16(b.data() + at);
}
inline uint32_t Read32(const Bytes& b, uint64_t at) {
    if (at + 4 > b.size()) throw BuildError("unexpected end of data");
    return ReadLe32(b.data() + at);
}

inline void Append16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Append32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Append64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendBytes(Bytes& b, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    b.insert(b.end(), p, p + size);
}
inline void AppendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Finds `needle` in `haystack` from `from`; returns npos when absent.
inline size_t FindBytes(const Bytes& haystack, const uint8_t* needle, size_t length, size_t from = 0) {
    if (length == 0 || haystack.size() < length) return std::string::npos;
    for (size_t i = from; i + length <= haystack.size(); ++i) {
        if (haystack[i] == needle[0] && std::memcmp(haystack.data() + i, needle, length) == 0) return i;
    }
    return std::string::npos;
}

// The record signatures the extractor reads (format/signatures.h), made on
// first use.
struct ZipSignatureSet {
    const uint8_t* local;
    const uint8_t* central;
    const uint8_t* end;
    const uint8_t* descriptor;
};
const ZipSignatureSet& ZipSignatures();

}  // namespace ondrix
