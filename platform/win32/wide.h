// The edge between the program's UTF-8 and the system's wide characters.
// Only the Win32 platform and the user interface use it.
#pragma once

#include <windows.h>

// The longest path the system takes (in the \\?\ form), in UTF-16 units.
inline constexpr int kWidePathRoom = 32768;

// `text` as UTF-16 into `out` (`room` units, NUL included): the units written
// without the NUL, 0 when it did not fit.  A malformed byte becomes what the
// system makes of it (U+FFFD, or nothing on older systems), or, with `strict`
// MB_ERR_INVALID_CHARS, fails the whole conversion (0), as every path does.
int ToWide(const char* text, wchar_t* out, int room, unsigned strict = 0);
// `text` as UTF-8 into `out` (`room` bytes, NUL included): the bytes written
// without the NUL, 0 when it did not fit.
int ToUtf8(const wchar_t* text, char* out, int room);
// A path for the wide file calls, in a buffer of the platform's own: as
// given while it is short, else made full and given the \\?\ form, which
// takes up to 32,767 characters.  nullptr when it cannot be formed.
const wchar_t* WidePath(const char* path);
