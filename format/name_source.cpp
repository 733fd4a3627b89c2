#include "format/name_source.h"

#include "format/unicode.h"
#include "format/zip_records.h"

EntryNameSource FindEntryNameSource(uint16_t flags, uint8_t host, const char* raw, uint32_t raw_length,
                                    const EntryExtras& extras, const char** field, uint32_t* field_length) {
    if (flags & kFlagUtf8) return IsValidUtf8(raw, raw_length) ? NAME_STORED : NAME_NOT_UTF8;
    if (FindUnicodePath(extras.central, extras.central_length, raw, raw_length, field, field_length) ||
        FindUnicodePath(extras.local, extras.local_length, raw, raw_length, field, field_length)) {
        return NAME_UNICODE_PATH;
    }
    // (Plain ASCII reads the same in every OEM code page.)
    if (IsDosLikeHost(host)) return NAME_CODE_PAGE;
    return IsValidUtf8(raw, raw_length) ? NAME_STORED : NAME_CODE_PAGE;
}
