// The label rule and the names of the volume files of a spanned set.
#include "format/volumes.h"

#include <cstring>

#include "format/names.h"
#include "platform/platform.h"

namespace {

constexpr char kLabelPrefix[] = "PKBACK#";
constexpr size_t kLabelPrefixLength = sizeof kLabelPrefix - 1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

uint16_t VolumeNumberFromLabel(const char* label) {
    if (std::strncmp(label, kLabelPrefix, kLabelPrefixLength) != 0) return kNoVolumeNumber;
    const char* p = label;
    while (*p && *p != '.' && *p != ' ') ++p;
    if (!*p) return kNoVolumeNumber;
    while (*p && !IsDigit(*p)) ++p;
    // A separator with no digit after it names no volume either.
    if (!*p) return kNoVolumeNumber;
    uint16_t number = 0;
    for (; IsDigit(*p); ++p) number = static_cast<uint16_t>(number * 10 + (*p - '0'));
    return number;
}

void FormatVolumeLabel(char* out, size_t capacity, uint16_t number) {
    FormatText(out, capacity, "%s %03u", kLabelPrefix, static_cast<unsigned>(number));
}

bool SiblingFileName(char* out, size_t capacity, const char* program_path, const char* extension) {
    const size_t length = std::strlen(program_path);
    const char* name = program_path;
    for (const char* p = program_path; *p; ++p) {
        if (IsSeparator(*p)) name = p + 1;
    }
    const char* dot = std::strrchr(name, '.');
    const size_t keep = dot ? static_cast<size_t>(dot - program_path) : length;
    if (keep + 5 > capacity) return false;
    std::memcpy(out, program_path, keep);
    std::memcpy(out + keep, extension, 5);
    return true;
}
