// Where the UTF-8 name of a ZIP entry comes from, as the extractor takes it
// and as unzip and 7-Zip read it: the stored name when it is flagged UTF-8;
// else a Unicode Path field that matches it (the central record's, or the
// local header's when only it has one);
// else, from DOS or Windows, the stored bytes in the OEM code page of the
// system that runs the extractor (the ZIP format's own rule for names
// without the flag is the IBM PC code page); else the stored name when it
// is well-formed UTF-8 (plain ASCII, or UTF-8 from an archiver on Unix or
// macOS, which set no flag), and in the OEM code page when it is not.
//
// The host comes from the central record.  Where only the local header is
// read (a spanned set, whose directory lies on its last disk), the host is
// kHostUnknown and a well-formed UTF-8 name is taken as UTF-8: the builder,
// which reads the central directory, refuses a name from DOS or Windows
// that is well-formed UTF-8 as well unless told how to read it.
#pragma once

#include <cstdint>

enum EntryNameSource : uint8_t {
    NAME_STORED,        // flagged or not, well-formed UTF-8 (plain ASCII among it)
    NAME_NOT_UTF8,      // flagged UTF-8 but not well-formed: refused
    NAME_UNICODE_PATH,  // not flagged: a Unicode Path field gives the name
    NAME_CODE_PAGE,     // not flagged, no such field, not UTF-8 or from DOS or Windows: in the OEM code page
};

// The extra fields of an entry's two records; a record not read has none.
struct EntryExtras {
    const uint8_t* local = nullptr;
    uint32_t local_length = 0;
    const uint8_t* central = nullptr;
    uint32_t central_length = 0;
};

// The source of the name stored as `raw` (raw_length bytes) in a header
// with the general purpose `flags`, made on `host` (kHostUnknown when no
// central record was read).  For NAME_UNICODE_PATH, *field and
// *field_length give the field's name (inside one of the extras).  The CRC
// table must have been made (format/crc32.h).
EntryNameSource FindEntryNameSource(uint16_t flags, uint8_t host, const char* raw, uint32_t raw_length,
                                    const EntryExtras& extras, const char** field, uint32_t* field_length);
