// Windows code pages on POSIX, through the C library's converters: the
// builder's --name-encoding and the native platform's stand-in for the
// system's ANSI code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8, as Windows numbers it among its code pages.
inline constexpr uint32_t kCodePageUtf8 = 65001;
// The code pages names may be converted from: 437, 850, 852, 855, 857, 866,
// 874, 932, 936, 949, 950, 1250 to 1258, and UTF-8 (65001).
bool IsSupportedCodePage(uint32_t code_page);
// The OEM code pages of Windows systems among them: those a name without
// the UTF-8 flag may be read in where the extractor runs.
inline constexpr uint32_t kOemCodePages[] = {437, 850, 852, 855, 857, 866, 874, 932, 936, 949, 950};
// `text` in `code_page` as UTF-8 into *out, every byte as Windows reads it.
// false when the code page is not supported or a byte sequence has no
// character in it; with `replace`, such a sequence becomes U+FFFD instead and
// only an unsupported code page fails.
bool CodePageToUtf8(uint32_t code_page, std::string_view text, std::string* out, bool replace = false);
// `text` in UTF-8 as bytes of `code_page` into *out.  false when the code
// page is not supported, `text` is not valid UTF-8, or a character has no
// bytes in the code page (no stand-in is chosen for it).
bool Utf8ToCodePage(uint32_t code_page, std::string_view text, std::string* out);
