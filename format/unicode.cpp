#include "format/unicode.h"

#include "format/crc32.h"
#include "format/le.h"

bool IsValidUtf8(const char* text, uint32_t length) {
    // The least value each length of sequence may carry (shorter forms are
    // overlong).
    static constexpr uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* const end = p + length;
    while (p < end) {
        uint32_t code = *p++;
        if (code < 0x80) continue;
        // C0 and C1 lead only overlong forms; F5 to FF lead nothing (old
        // five- and six-byte forms among them, which no system decodes).
        const uint32_t follow = code >= 0xF5 ? 0 : code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC2 ? 1 : 0;
        // A continuation byte without a lead, a byte that leads nothing, or
        // a sequence that runs past the end.
        if (follow == 0 || static_cast<uint32_t>(end - p) < follow) return false;
        code &= 0x3Fu >> follow;
        for (uint32_t i = 0; i < follow; ++i) {
            const uint32_t next = *p++;
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        if (code < kLeast[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

bool FindUnicodePath(const uint8_t* extra, uint32_t extra_length, const char* raw_name, uint32_t raw_length,
                     const char** name, uint32_t* name_length) {
    uint32_t at = 0;
    while (extra_length - at >= 4) {
        const uint16_t id = ReadLe16(extra + at);
        const uint32_t size = ReadLe16(extra + at + 2);
        at += 4;
        if (size > extra_length - at) return false;
        if (id == kUnicodePathField && size > 5 && extra[at] == 1) {
            const char* text = reinterpret_cast<const char*>(extra + at + 5);
            const uint32_t length = size - 5;
            const uint32_t crc = Crc32Update(0, reinterpret_cast<const uint8_t*>(raw_name), raw_length);
            if (ReadLe32(extra + at + 1) == crc && IsValidUtf8(text, length)) {
                *name = text;
                *name_length = length;
                return true;
            }
        }
        at += size;
    }
    return false;
}
