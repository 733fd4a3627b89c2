#include "builder/commands/name_encoding.h"

#include "builder/bytes.h"
#include "builder/commands/build_options.h"
#include "platform/posix/code_pages.h"

namespace ondrix {

namespace {

// "437, 850, ..., 1250-1258": the supported code pages, runs joined.
std::string SupportedCodePages() {
    std::string list;
    for (uint32_t first = 1; first <= 0xFFFF; ++first) {
        if (!IsSupportedCodePage(first)) continue;
        uint32_t last = first;
        while (IsSupportedCodePage(last + 1)) ++last;
        list += (list.empty() ? "" : ", ") + std::to_string(first);
        if (last > first) list += (last > first + 1 ? "-" : ", ") + std::to_string(last);
        first = last;
    }
    return list;
}

}  // namespace

uint32_t ParseNameEncoding(const std::string& value) {
    std::string lower;
    for (const char c : value) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "utf-8" || lower == "utf8") return kCodePageUtf8;
    std::string digits = value;
    if (digits.size() > 2 && (digits[0] == 'c' || digits[0] == 'C') && (digits[1] == 'p' || digits[1] == 'P')) {
        digits.erase(0, 2);
    }
    uint32_t code_page = 0;
    bool ok = !digits.empty() && digits.size() <= 5;
    for (const char c : digits) {
        if (c < '0' || c > '9') ok = false;
        code_page = code_page * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!ok || !IsSupportedCodePage(code_page)) {
        throw UsageError("--name-encoding takes UTF-8 or one of the Windows code pages " + SupportedCodePages() +
                         ", not " + QuotedName(value));
    }
    return code_page;
}

std::string CodePageNamesWarning(size_t count, const std::string& first, const std::string& advice) {
    if (count == 0) return "";
    const bool one = count == 1;
    return (one ? "1 entry name is" : std::to_string(count) + " entry names are") + " not UTF-8 (" +
           (one ? "" : "first: ") + QuotedName(first) + "): the extractor reads " + (one ? "it" : "them") +
           " in the OEM code page of the Windows system that runs it; " + advice;
}

std::string CodePageNamesWarning(const ZipArchive& archive, const std::string& advice) {
    const size_t count = CountCodePageNames(archive);
    if (count == 0) return "";
    std::string first;
    for (const ZipEntry& e : archive.entries) {
        if (e.name_source == NAME_CODE_PAGE) {
            first = e.name;
            break;
        }
    }
    return CodePageNamesWarning(count, first, advice);
}

std::string CodePageNamesWarning(const ZipListing& listing, const std::string& advice) {
    size_t count = 0;
    std::string first;
    listing.ForEach([&](ZipEntry& e) {
        if (e.name_source != NAME_CODE_PAGE) return;
        if (count++ == 0) first = e.name;
    });
    return CodePageNamesWarning(count, first, advice);
}

std::vector<std::string> CodePageWarnings(const BuildOptions& o, const ZipArchive& archive) {
    std::vector<std::string> warnings;
    // Names flagged UTF-8 and the texts (OPT_UTF8_TEXTS) are the same on
    // every system; the names kept in a code page are not.
    const std::string names =
        CodePageNamesWarning(archive, "give --name-encoding CP to store such names as UTF-8, read in code page CP");
    if (!names.empty()) warnings.push_back(names);
    if (o.password && !IsAscii(*o.password)) {
        warnings.push_back(
            "the password has characters outside ASCII: the finished file takes them in UTF-8 on any system, "
            "as 7-Zip for Linux does; ZIP tools that take a password in the system's code page (7-Zip for "
            "Windows among them) cannot open its entries with it");
    }
    return warnings;
}

}  // namespace ondrix
