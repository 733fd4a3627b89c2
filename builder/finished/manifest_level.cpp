#include "builder/finished/manifest_level.h"

#include <string_view>

namespace ondrix {

namespace {

constexpr std::string_view kElement = "requestedExecutionLevel";
constexpr std::string_view kSpaces = " \t\r\n";

// Where the level attribute's value lies: [*begin, *end) in `text`.
bool FindLevelValue(std::string_view text, size_t* begin, size_t* end) {
    for (size_t at = text.find(kElement); at != std::string_view::npos; at = text.find(kElement, at + 1)) {
        // The element's name: after '<' or a namespace prefix's ':', followed
        // by a space, '/' or '>'.
        if (at == 0 || (text[at - 1] != '<' && text[at - 1] != ':')) continue;
        size_t p = at + kElement.size();
        if (p >= text.size() || (kSpaces.find(text[p]) == std::string_view::npos && text[p] != '/' && text[p] != '>')) {
            continue;
        }
        const size_t close = text.find('>', p);
        if (close == std::string_view::npos) return false;
        // Its attributes: NAME = "VALUE" or 'VALUE' each.
        while (p < close) {
            while (p < close && (kSpaces.find(text[p]) != std::string_view::npos || text[p] == '/')) ++p;
            const size_t name_at = p;
            while (p < close && text[p] != '=' && kSpaces.find(text[p]) == std::string_view::npos) ++p;
            const std::string_view name = text.substr(name_at, p - name_at);
            while (p < close && kSpaces.find(text[p]) != std::string_view::npos) ++p;
            if (p >= close || text[p] != '=') break;
            ++p;
            while (p < close && kSpaces.find(text[p]) != std::string_view::npos) ++p;
            if (p >= close || (text[p] != '"' && text[p] != '\'')) break;
            const size_t value_end = text.find(text[p], p + 1);
            if (value_end == std::string_view::npos || value_end > close) break;
            if (name == "level") {
                *begin = p + 1;
                *end = value_end;
                return true;
            }
            p = value_end + 1;
        }
        return false;
    }
    return false;
}

std::string_view Text(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace

std::string ElevateLevel(const std::string& word) {
    if (word == "admin") return kLevelRequireAdministrator;
    if (word == "highest") return kLevelHighestAvailable;
    return "";
}

bool FindExecutionLevel(const Bytes& manifest, std::string* level) {
    size_t begin = 0, end = 0;
    if (!FindLevelValue(Text(manifest), &begin, &end)) return false;
    level->assign(Text(manifest).substr(begin, end - begin));
    return true;
}

Bytes WithExecutionLevel(const Bytes& manifest, const std::string& level) {
    size_t begin = 0, end = 0;
    if (!FindLevelValue(Text(manifest), &begin, &end)) {
        throw BuildError("the stub's manifest has no requestedExecutionLevel level to change");
    }
    Bytes out(manifest.begin(), manifest.begin() + static_cast<ptrdiff_t>(begin));
    AppendBytes(out, level.data(), level.size());
    out.insert(out.end(), manifest.begin() + static_cast<ptrdiff_t>(end), manifest.end());
    return out;
}

}  // namespace ondrix
