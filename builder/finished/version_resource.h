// The finished file's version resource (RT_VERSION): the strings Windows
// shows in a file's Properties (Details), and the numeric file and product
// versions, written as the VS_VERSIONINFO tree and read back from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "builder/bytes.h"

namespace ondrix {

inline constexpr uint16_t kRtVersion = 16;
inline constexpr uint16_t kVersionResourceId = 1;
// The one string table written: US English in UTF-16 (code page 1200).  The
// Properties dialog looks up the table the Translation names, and the many
// readers that skip the Translation try "040904B0" first (a neutral
// "000004B0" they would miss).
inline constexpr uint16_t kVersionLanguage = 0x0409;
inline constexpr uint16_t kVersionCodePage = 1200;
inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// The keys --version-info takes, in the order they are written.
inline constexpr std::array<const char*, 7> kVersionKeys = {
    "CompanyName",    "ProductName",    "FileDescription",  "FileVersion",
    "ProductVersion", "LegalCopyright", "OriginalFilename",
};

// a, b, c and d of a version "a[.b[.c[.d]]]", the parts left out 0.
using VersionNumber = std::array<uint16_t, 4>;

struct VersionInfo {
    std::vector<std::pair<std::string, std::string>> strings;  // key, value (UTF-8), in kVersionKeys' order
    VersionNumber file_version{};
    VersionNumber product_version{};
    uint16_t language = kVersionLanguage;  // of the string table read back
    uint16_t code_page = kVersionCodePage;
    bool operator==(const VersionInfo&) const = default;
};

// "a[.b[.c[.d]]]", each part decimal digits of 0..65535: true with *out set.
bool ParseVersionNumber(const std::string& text, VersionNumber* out);
std::string VersionNumberText(const VersionNumber& v);  // "a.b.c.d"

// Adds KEY=VALUE of --version-info to `info`, keeping kVersionKeys' order and
// setting the numeric version from FileVersion and ProductVersion.
// UsageError for an unknown key, a key given twice, a value that is not
// UTF-8 or holds a NUL, and a version that does not parse.
void AddVersionString(VersionInfo& info, const std::string& assignment);

// The VS_VERSIONINFO resource of `info`: the fixed file information, one
// string table (kVersionLanguage, kVersionCodePage) and the Translation.
// BuildError when it grows past the 65535 bytes its length field holds.
Bytes BuildVersionResource(const VersionInfo& info);

// Reads a version resource back: the fixed file information's versions and
// the strings of its first string table.  False with *problem set when it is
// damaged (lengths past their parent, no signature, text cut short).
bool ParseVersionResource(const Bytes& data, VersionInfo* info, std::string* problem);

}  // namespace ondrix
