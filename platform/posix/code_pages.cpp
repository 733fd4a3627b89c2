#include "platform/posix/code_pages.h"

#include <iconv.h>

#include <cerrno>
#include <string>

namespace {

constexpr uint32_t kSupported[] = {437,  850,  852,  855,  857,  866,  874,  932,  936,  949,          950,
                                   1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, kCodePageUtf8};

// Windows reads a byte that its single-byte ANSI code page leaves unassigned
// in 0x80-0x9F (0x81, 0x8D, 0x8F, 0x90 and 0x9D in 1252) as the C1 control
// of the same number, U+0080 to U+009F, where the C library has no
// character: two such names stay two files.
bool MapsToC1(uint32_t code_page, unsigned char byte) {
    return (code_page == 874 || (code_page >= 1250 && code_page <= 1258)) && byte >= 0x80 && byte <= 0x9F;
}

}  // namespace

bool IsSupportedCodePage(uint32_t code_page) {
    for (const uint32_t supported : kSupported) {
        if (supported == code_page) return true;
    }
    return false;
}

bool CodePageToUtf8(uint32_t code_page, std::string_view text, std::string* out, bool replace) {
    out->clear();
    if (!IsSupportedCodePage(code_page)) return false;
    const std::string name = code_page == kCodePageUtf8 ? "UTF-8" : "CP" + std::to_string(code_page);
    const iconv_t converter = iconv_open("UTF-8", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    bool good = true;
    while (in_left > 0) {
        char buffer[256];
        char* put = buffer;
        size_t room = sizeof buffer;
        const size_t done = iconv(converter, &in, &in_left, &put, &room);
        out->append(buffer, static_cast<size_t>(put - buffer));
        if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
        const unsigned char byte = static_cast<unsigned char>(*in);
        if (in_left > 0 && MapsToC1(code_page, byte)) {
            out->push_back(static_cast<char>(0xC2));
            out->push_back(static_cast<char>(byte));
            ++in;
            --in_left;
            continue;
        }
        // A byte with no character (or a double-byte character cut short).
        if (!replace) {
            good = false;
            break;
        }
        out->append("\xEF\xBF\xBD");
        ++in;
        --in_left;
    }
    iconv_close(converter);
    if (!good) out->clear();
    return good;
}

bool Utf8ToCodePage(uint32_t code_page, std::string_view text, std::string* out) {
    out->clear();
    if (!IsSupportedCodePage(code_page)) return false;
    const std::string name = "CP" + std::to_string(code_page);
    const iconv_t converter = iconv_open(name.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    bool good = true;
    while (in_left > 0 && good) {
        char buffer[256];
        char* put = buffer;
        size_t room = sizeof buffer;
        const size_t done = iconv(converter, &in, &in_left, &put, &room);
        out->append(buffer, static_cast<size_t>(put - buffer));
        // A character the code page lacks, or a malformed sequence.
        if (done == static_cast<size_t>(-1) && errno != E2BIG) good = false;
        // The C library may give some characters a stand-in and count them.
        if (done != static_cast<size_t>(-1) && done > 0) good = false;
    }
    iconv_close(converter);
    if (!good) out->clear();
    return good;
}
