// Entry names (UTF-8) that must never become paths: anything that could lead out of
// the destination folder or open a device instead of a file.  Shared by the
// extractor and the builder.  The extractor joins a name to a destination
// folder that is never empty, one leading separator dropped: "/a.txt" lands
// in the folder as "a.txt".
#pragma once

#include <cstdint>

// Slash and backslash both separate the components of a name or a path.
inline constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// True when the first `length` bytes of `name` (up to a NUL, if one comes
// first) are not safe to join to a destination folder: a ".." component, two
// leading separators (a network path), a drive prefix or a colon anywhere (alternate data
// streams), a component made only of dots and blanks (but a single dot), or a
// reserved device name as a component (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// COM and LPT with a superscript 1, 2 or 3, as an ANSI byte or in UTF-8,
// CONIN$, CONOUT$, with or without an extension, trailing dots and blanks
// ignored).  Slash and backslash both separate components.
bool IsUnsafeEntryName(const char* name, uint32_t length);
