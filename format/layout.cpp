#include "format/layout.h"

#include "format/crc32.h"
#include "format/le.h"

uint32_t FindConfigBlock(const uint8_t* image, uint32_t length, const uint8_t* signature) {
    for (uint32_t p = 0; p + 8 <= length; ++p) {
        if (image[p] != signature[0]) continue;
        uint32_t i = 1;
        while (i < 8 && image[p + i] == signature[i]) ++i;
        if (i == 8) return p;
    }
    return length;
}

bool ComputeStubCrc(uint8_t* image, uint32_t length, uint32_t option_flags, const uint8_t* signature, uint32_t* crc) {
    // A range too short to hold the signature can hold no block.
    if (length < 8) return false;
    const uint32_t found = FindConfigBlock(image, length, signature);
    if (found >= length) return false;
    // The copy's CRC field counts as zero.  Only the bytes that lie inside
    // the range are touched.
    ZeroStubCrcField(image, 0, length, found);
    const uint64_t start = StubCrcStart(image, length, option_flags);
    if (start > length) return false;
    *crc = Crc32Update(0, image + start, static_cast<uint32_t>(length - start));
    return true;
}

bool PreambleRegion(const StubConfig& config, uint32_t* length) {
    if (config.preamble_offset > config.archive_offset) return false;
    *length = config.archive_offset - config.preamble_offset;
    return *length <= kPreambleMaxSize;
}

PreambleVerdict SplitPreamble(const char* region, uint32_t length, PreambleFields* out, int* bad_string) {
    static constexpr uint16_t kRoom[5] = {kFolderRoom, kOpenCommandRoom, kStartupMessageRoom, kCaptionRoom,
                                          kInfoTextRoom};
    uint32_t at = 0;
    for (int i = 0; i < 5; ++i) {
        *bad_string = i;
        uint32_t end = at;
        while (end < length && region[end] != '\0') ++end;
        if (end >= length) return PREAMBLE_NO_NUL;
        out->text[i] = region + at;
        out->length[i] = end - at;
        if (out->length[i] + 1 > kRoom[i]) return PREAMBLE_TOO_LONG;
        at = end + 1;
    }
    *bad_string = -1;
    return PREAMBLE_OK;
}

bool ChecksEndRecord(const StubConfig& config) {
    return !(config.option_flags & OPT_SPANNED) && EndRecordOffset(config) != 0;
}

uint32_t PeHeaderOffset(const uint8_t* dos_header) { return ReadLe32(dos_header + 60); }

bool EntryPointMatches(const uint8_t* pe_headers, const StubConfig& config) {
    return ReadLe32(pe_headers + 40) == config.entry_point;
}
