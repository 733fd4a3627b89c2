#include "format/open_after.h"

#include <cstring>

#include "format/names.h"

void SplitOpenCommand(char* command, const char** args) {
    char* at = command;
    while (*at != '\0' && *at != kOpenArgsSeparator) ++at;
    if (*at != '\0') *at++ = '\0';
    *args = at;
}

bool IsOpenableName(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(name[i]) < 0x20) return false;
    }
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (separator(name[0]) || separator(name[length - 1])) return false;
    return !IsUnsafeEntryName(name, static_cast<uint32_t>(length));
}
