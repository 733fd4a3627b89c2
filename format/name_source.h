// Where the UTF-8 name of a ZIP entry comes from, as the extractor takes it:
// the stored name when it is flagged UTF-8 or plain ASCII, else a Unicode
// Path field that matches it, else the stored bytes in the ANSI code page of
// the system that runs the extractor.
#pragma once

#include <cstdint>

enum EntryNameSource : uint8_t {
    NAME_STORED,        // flagged UTF-8 and well-formed, or not flagged and plain ASCII
    NAME_NOT_UTF8,      // flagged UTF-8 but not well-formed: refused
    NAME_UNICODE_PATH,  // not flagged: a Unicode Path field in `extra` gives the name
    NAME_CODE_PAGE,     // not flagged, no such field, bytes above 0x7F: in the ANSI code page
};

// The source of the name stored as `raw` (raw_length bytes) in a header
// with the general purpose `flags` and the extra field `extra`.  For
// NAME_UNICODE_PATH, *field and *field_length give the field's name (inside
// `extra`).  The CRC table must have been made (format/crc32.h).
EntryNameSource FindEntryNameSource(uint16_t flags, const char* raw, uint32_t raw_length, const uint8_t* extra,
                                    uint32_t extra_length, const char** field, uint32_t* field_length);
