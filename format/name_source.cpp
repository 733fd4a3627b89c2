#include "format/name_source.h"

#include "format/unicode.h"
#include "format/zip_records.h"

EntryNameSource FindEntryNameSource(uint16_t flags, const char* raw, uint32_t raw_length, const uint8_t* extra,
                                    uint32_t extra_length, const char** field, uint32_t* field_length) {
    if (flags & kFlagUtf8) return IsValidUtf8(raw, raw_length) ? NAME_STORED : NAME_NOT_UTF8;
    if (FindUnicodePath(extra, extra_length, raw, raw_length, field, field_length)) return NAME_UNICODE_PATH;
    // Archivers on Unix and macOS write UTF-8 without the flag; a name from
    // DOS or Windows is seldom well-formed UTF-8 unless it is plain ASCII.
    return IsValidUtf8(raw, raw_length) ? NAME_STORED : NAME_CODE_PAGE;
}
