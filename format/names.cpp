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

// The device test the system applies to a component: the part before the
// first dot, with trailing blanks (and dots) removed.
bool IsDeviceName(const char* component, size_t length) {
    size_t base = 0;
    while (base < length && component[base] != '.') ++base;
    while (base > 0 && (component[base - 1] == ' ' || component[base - 1] == '.')) --base;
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

// A component of only dots and blanks names the folder itself, its parent,
// or a name the system cannot keep.  A single dot is left alone: it stands
// for the folder it is in and leads nowhere.
bool IsDotsAndBlanks(const char* component, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (component[i] != '.' && component[i] != ' ') return false;
    }
    return !(length == 1 && component[0] == '.');
}

}  // namespace

bool IsUnsafeEntryName(const char* name, uint32_t length) {
    if (name == nullptr) return false;
    // Only the part up to a NUL ever becomes a path.
    size_t used = 0;
    while (used < length && name[used] != '\0') ++used;
    // One leading separator is dropped where the name joins the destination
    // folder; a second one would stay and could make a network path of the
    // join (the destination "\" and the name "//server/share/x").
    if (used > 1 && IsSeparator(name[0]) && IsSeparator(name[1])) return true;

    size_t start = 0;
    for (size_t i = 0; i <= used; ++i) {
        const char c = i < used ? name[i] : '/';
        if (c == ':') return true;
        if (!IsSeparator(c)) continue;
        const char* component = name + start;
        const size_t component_length = i - start;
        if (component_length > 0 &&
            (IsDotsAndBlanks(component, component_length) || IsDeviceName(component, component_length))) {
            return true;
        }
        start = i + 1;
    }
    return false;
}
