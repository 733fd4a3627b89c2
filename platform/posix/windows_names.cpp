#include "platform/posix/windows_names.h"

#include <locale.h>
#include <wctype.h>

namespace {

// The code point starting at text[*at] (advanced past it); a byte that does
// not start well-formed UTF-8 stands for itself, as a name kept in a code
// page does.
uint32_t NextCodePoint(const std::string& text, size_t* at) {
    const auto lead = static_cast<unsigned char>(text[*at]);
    const size_t follow = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (follow == 0 || *at + follow >= text.size()) {
        ++*at;
        return lead;
    }
    uint32_t code = lead & (0x3Fu >> follow);
    for (size_t i = 1; i <= follow; ++i) {
        const auto next = static_cast<unsigned char>(text[*at + i]);
        if ((next & 0xC0) != 0x80) {
            ++*at;
            return lead;
        }
        code = code << 6 | (next & 0x3F);
    }
    *at += follow + 1;
    return code;
}

void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Windows compares names by the simple upper-case mapping of each
// character; the C library's UTF-8 locale knows it.
uint32_t Folded(uint32_t code) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (code < 0x80 || !unicode) return code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code;
    return static_cast<uint32_t>(towlower_l(towupper_l(static_cast<wint_t>(code), unicode), unicode));
}

}  // namespace

std::string FoldPathAsWindows(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0;;) {
        if (i >= path.size() || path[i] == '\\' || path[i] == '/') {
            while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
            if (i >= path.size()) break;
            if (out.empty() || out.back() != '/') out.push_back('/');
            ++i;
            continue;
        }
        const size_t start = i;
        const uint32_t code = NextCodePoint(path, &i);
        if (i - start == 1 && code >= 0x80) {
            out.push_back(path[start]);  // a byte that is no UTF-8 stays as it is
        } else {
            AppendUtf8(out, Folded(code));
        }
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}
