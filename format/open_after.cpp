#include "format/open_after.h"

#include <cstring>

#include "format/names.h"

void SplitOpenCommand(char* command, const char** args) {
    char* at = command;
    while (*at != '\0' && *at != kOpenArgsSeparator) ++at;
    if (*at != '\0') *at++ = '\0';
    *args = at;
}

bool HasExtension(const char* name, const char* extensions) {
    const size_t length = std::strlen(name);
    for (const char* extension = extensions; *extension; extension += std::strlen(extension) + 1) {
        const size_t count = std::strlen(extension);
        if (length <= count || name[length - count - 1] != '.') continue;
        size_t i = 0;
        // Letters in either case; no byte of another character gives a
        // lower-case ASCII letter this way.
        while (i < count && (name[length - count + i] | 0x20) == extension[i]) ++i;
        if (i == count) return true;
    }
    return false;
}

bool IsOpenableName(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || IsSeparator(name[0])) return false;
    for (size_t i = 0; i < length; ++i) {
        // The last character of each component: no separator (a folder at
        // the end, an empty component inside), no single dot.
        const char c = name[i];
        if ((i + 1 == length || IsSeparator(name[i + 1])) && (IsSeparator(c) || c == '.')) return false;
    }
    if (HasExtension(name, "lnk\0url\0pif\0scf\0")) return false;
    // No control character, no dot or blank Windows would drop, safe.
    return FindNameFaults(name, static_cast<uint32_t>(length)) == 0;
}
