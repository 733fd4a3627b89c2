#include "format/names.h"

#include <cstddef>
#include <cstring>

namespace {

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(const char* text, size_t length, const char* word) {
    size_t i = 0;
    for (; i < length && word[i] != '\0'; ++i) {
        if (ToUpperAscii(text[i]) != word[i]) return false;
    }
    return i == length && word[i] == '\0';
}

// The device test the system applies to a component (its trailing dots and
// blanks left out): the part before the first dot, with trailing blanks
// removed.
bool IsDeviceName(const char* component, size_t length) {
    size_t base = 0;
    while (base < length && component[base] != '.') ++base;
    while (base > 0 && component[base - 1] == ' ') --base;
    // One string of names, each ended by its NUL, the list by an empty name.
    static constexpr char kDevices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0";
    for (const char* device = kDevices; *device != '\0'; device += std::strlen(device) + 1) {
        if (EqualsNoCase(component, base, device)) return true;
    }
    if ((base == 4 || base == 5) && (EqualsNoCase(component, 3, "COM") || EqualsNoCase(component, 3, "LPT"))) {
        // The digits 1 to 9, and the superscript digits one, two and three,
        // which the system takes for the same ports: U+00B9, U+00B2 and
        // U+00B3, one byte in the ANSI code page (a name kept as stored), two
        // in UTF-8.
        const auto* digit = reinterpret_cast<const unsigned char*>(component + 3);
        const unsigned char last = digit[base - 4];
        const bool superscript = last == 0xB9 || last == 0xB2 || last == 0xB3;
        if (base == 4 && ((digit[0] >= '1' && digit[0] <= '9') || superscript)) return true;
        if (base == 5 && digit[0] == 0xC2 && superscript) return true;
    }
    return false;
}

}  // namespace

uint32_t FindNameFaults(const char* name, uint32_t length, uint32_t* longest_units) {
    uint32_t faults = 0;
    uint32_t units = 0;
    uint32_t longest = 0;
    const char* const end = name + length;
    const char* component = name;
    // Only the part up to a NUL ever becomes a path.
    for (const char* at = name;; ++at) {
        const char c = at < end ? *at : '\0';
        if (c == '\0' || IsSeparator(c)) {
            // One leading separator is dropped where the name joins the
            // destination folder; a second one would stay and could make a
            // network path of the join (the destination "\" and the name
            // "//server/share/x").
            if (component == name + 1 && at == component && c != '\0') faults |= NAME_UNSAFE;
            auto size = static_cast<size_t>(at - component);
            // A single dot stands for the folder it is in and leads nowhere.
            if (size == 1 && *component == '.') size = 0;
            if (units > longest) longest = units;
            units = 0;
            // The dots and blanks at its end, which Windows drops; only dots
            // and blanks name the folder itself, its parent, or a name the
            // system cannot keep.
            size_t kept = size;
            while (kept > 0 && (component[kept - 1] == '.' || component[kept - 1] == ' ')) --kept;
            if (kept < size) faults |= kept == 0 ? NAME_DROPPED_END | NAME_UNSAFE : NAME_DROPPED_END;
            if (IsDeviceName(component, kept)) faults |= NAME_UNSAFE;
            if (c == '\0') break;
            component = at + 1;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (c == ':') faults |= NAME_UNSAFE;
        if (byte < 0x20 || std::strchr("<>\"|?*", c) != nullptr) faults |= NAME_FORBIDDEN_CHARACTER;
        // A four-byte character takes two units, a following byte none.
        units += uint32_t{(byte & 0xC0) != 0x80} + uint32_t{byte >= 0xF0};
    }
    if (longest > kMaxComponentUnits) faults |= NAME_LONG_COMPONENT;
    if (longest_units != nullptr) *longest_units = longest;
    return faults;
}
