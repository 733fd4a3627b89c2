// UTF-8, the one form of names and texts inside the program, and the ZIP
// format's ways of carrying a name in it.  The platform converts to and from
// the system's own forms at its boundary (platform/platform.h).
#pragma once

#include <cstdint>

// True when `length` bytes of `text` are well-formed UTF-8: no overlong
// form, no surrogate, nothing above U+10FFFF, no sequence cut short.
bool IsValidUtf8(const char* text, uint32_t length);

// The Unicode Path extra field: version 1, the CRC-32 of the name stored in
// the header, then the name in UTF-8.
inline constexpr uint16_t kUnicodePathField = 0x7075;
// The UTF-8 name that a Unicode Path field in `extra` gives for the stored
// `raw_name`: true, with *name pointing into `extra`, when a field of
// version 1 carries a CRC that matches the stored name and a well-formed,
// non-empty name.  A field cut short by the end of `extra` ends the search.
// The CRC table must have been made (format/crc32.h).
bool FindUnicodePath(const uint8_t* extra, uint32_t extra_length, const char* raw_name, uint32_t raw_length,
                     const char** name, uint32_t* name_length);
