#include "format/name_source.h"

#include "format/unicode.h"
#include "format/zip_records.h"

EntryNameSource FindEntryNameSource(uint16_t flags, const char* raw, uint32_t raw_length, const uint8_t* extra,
                                    uint32_t extra_length, const char** field, uint32_t* field_length) {
    if (flags & kFlagUtf8) return IsValidUtf8(raw, raw_length) ? NAME_STORED : NAME_NOT_UTF8;
    if (FindUnicodePath(extra, extra_length, raw, raw_length, field, field_length)) return NAME_UNICODE_PATH;
    for (uint32_t i = 0; i < raw_length; ++i) {
        if (static_cast<unsigned char>(raw[i]) >= 0x80) return NAME_CODE_PAGE;
    }
    return NAME_STORED;
}
