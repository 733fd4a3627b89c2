// Where the UTF-8 name of a ZIP entry comes from, as the extractor takes it:
// the stored name when it is flagged UTF-8, else a Unicode Path field that
// matches it, else the stored name when it is well-formed UTF-8 (plain ASCII,
// or UTF-8 from an archiver on Unix or macOS, which set no flag), else the
// stored bytes in the OEM code page of the system that runs the extractor,
// the code page of DOS and of Windows archivers (the ZIP format's own rule
// for names without the flag is the IBM PC code page).
//
// The extractor walks the local headers only, which carry no host byte:
// where the central record says the name came from DOS or Windows and it is
// well-formed UTF-8 all the same, the builder (which reads the central
// directory) refuses it unless told how to read it.
#pragma once

#include <cstdint>

enum EntryNameSource : uint8_t {
    NAME_STORED,        // flagged or not, well-formed UTF-8 (plain ASCII among it)
    NAME_NOT_UTF8,      // flagged UTF-8 but not well-formed: refused
    NAME_UNICODE_PATH,  // not flagged: a Unicode Path field in `extra` gives the name
    NAME_CODE_PAGE,     // not flagged, no such field, not UTF-8: in the OEM code page
};

// The source of the name stored as `raw` (raw_length bytes) in a header
// with the general purpose `flags` and the extra field `extra`.  For
// NAME_UNICODE_PATH, *field and *field_length give the field's name (inside
// `extra`).  The CRC table must have been made (format/crc32.h).
EntryNameSource FindEntryNameSource(uint16_t flags, const char* raw, uint32_t raw_length, const uint8_t* extra,
                                    uint32_t extra_length, const char** field, uint32_t* field_length);
