// Entry names (UTF-8) that must never become paths: anything that could lead out of
// the destination folder or open a device instead of a file, and what
// Windows cannot make as given.  Shared by the extractor and the builder.  The extractor joins a name to a destination
// folder that is never empty, one leading separator dropped: "/a.txt" lands
// in the folder as "a.txt".
#pragma once

#include <cstdint>

// Slash and backslash both separate the components of a name or a path.
inline constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// What keeps a name from being made as given, one bit each.
enum NameFault : uint32_t {
    // Not safe to join to a destination folder: a ".." component, two
    // leading separators (a network path), a drive prefix or a colon
    // anywhere (alternate data streams), a component made only of dots and
    // blanks (but a single dot), or a reserved device name as a component
    // (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM and LPT with a superscript 1,
    // 2 or 3, as an ANSI byte or in UTF-8, CONIN$, CONOUT$, with or without
    // an extension, trailing dots and blanks ignored).
    NAME_UNSAFE = 1,
    // A control character (below 0x20) or one of < > " | ? *, which Windows
    // does not allow in file names.
    NAME_FORBIDDEN_CHARACTER = 2,
    // A component of more than kMaxComponentUnits UTF-16 units.
    NAME_LONG_COMPONENT = 4,
    // A component ending in a dot or a blank (a single dot excepted), which
    // Windows drops: "a.txt." would be made as "a.txt".
    NAME_DROPPED_END = 8,
};

// The longest component Windows keeps, in UTF-16 units.
inline constexpr uint32_t kMaxComponentUnits = 255;

// The NameFault bits of the first `length` bytes of the UTF-8 `name` (up to
// a NUL, if one comes first), 0 when it can be joined to a destination
// folder and made as given there.  Slash and backslash both separate
// components; empty ones (the one leading separator, a final one marking a
// folder) are fine.  `longest_units`, when given, receives the UTF-16 units
// of the longest component.
uint32_t FindNameFaults(const char* name, uint32_t length, uint32_t* longest_units = nullptr);

// True when the name is not safe to join to a destination folder
// (NAME_UNSAFE).
inline bool IsUnsafeEntryName(const char* name, uint32_t length) {
    return (FindNameFaults(name, length) & NAME_UNSAFE) != 0;
}
