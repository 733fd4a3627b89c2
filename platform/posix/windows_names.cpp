#include "platform/posix/windows_names.h"

std::string FoldPathAsWindows(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0;; ++i) {
        const char c = i < path.size() ? path[i] : '\0';
        if (c == '\\' || c == '/' || c == '\0') {
            while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
            if (c == '\0') break;
            if (out.empty() || out.back() != '/') out.push_back('/');
            continue;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}
