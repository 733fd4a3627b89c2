// Entry names that must never reach the disk: the extractor's engine and the
// builder both refuse every one of them, and the fuzz replay runs each in an
// archive of its own.
#pragma once

namespace unsafe_names {

inline constexpr const char* kRefusedEverywhere[] = {
    // Parent folders, with either separator.
    "..",
    "../x",
    "a/../b",
    "a\\..\\b",
    "a/..",
    "..\\x",
    "../evil.txt",
    "x/../../evil.txt",
    "x/..",
    "..\\evil.txt",
    "a/../../x",
    "a\\..\\..\\x",
    // Components of only dots and blanks, whatever their mix.
    "...",
    "a/.../b",
    "x/.../y",
    "a/.. /b",
    "a/. ./b",
    "x/. ./y",
    " . ",
    " ",
    ". ",
    " .",
    "a/ /b",
    "a/. /b",
    "a/ ",
    "..  ",
    // Drive letters and streams.
    "c:x",
    "C:\\x",
    "C:evil.txt",
    "x/C:\\evil.txt",
    "a/b:stream",
    "file.txt:ads",
    "file.txt:stream",
    "a.txt:hidden",
    ":",
    // Device names, with or without an extension, in any folder.
    "CON",
    "con",
    "a/Con/b",
    "x/CON",
    "PRN.txt",
    "aux.tar.gz",
    "aux .txt/",
    "NUL ",
    "nul. .",
    "nul.txt",
    "CON .txt",
    "COM1",
    "com9.log",
    "x/com1.log",
    "LPT1",
    "lpt5.x",
    "LPT9/",
    "a\\LPT3",
    "CONIN$",
    "conout$.txt",
    "conout$",
    "CONOUT$",
    "docs/con.txt",
    // The superscript digits one, two and three (UTF-8, as names are
    // inside the program).
    "COM\xC2\xB9",
    "com\xC2\xB2.txt",
    "a/LPT\xC2\xB3",
    "lpt\xC2\xB9 .log",
    // Two leading separators: joined to the folder "\" of the current drive
    // they would make a network path.
    "//a.txt",
    "\\\\server\\share\\x",
    "/\\x",
    "\\/x",
    "//",
    "\\\\?\\C:\\x",
    "\\\\?\\UNC\\srv\\s\\x",
};

// Names Windows cannot make as given: a character it does not allow (a
// control character, < > " | ? *) or a component ending in a dot or a blank,
// which Windows drops ("a.txt." would land on "a.txt").  The engine and the
// builder refuse them as well (a component over 255 UTF-16 units too, which
// the tests that need one build).
inline constexpr const char* kNotMadeAsGiven[] = {
    // Characters Windows does not allow, in any component.
    "what?.txt",
    "a<b",
    "a>b.txt",
    "say \"hi\".txt",
    "a|b",
    "star*.txt",
    "dir?/x.txt",
    "x\\a*\\y",
    "tab\there.txt",
    "line\nbreak",
    "x/\x1F.txt",
    "\x01",
    // A dot or a blank at the end of a component, which Windows drops.
    "a.txt.",
    "a.txt ",
    "a..",
    ".hidden.",
    "dir./x.txt",
    "dir /x.txt",
    "x/a. .",
    "f./",
    "a\\b.\\c",
    "\xC3\xA9t\xC3\xA9 /x.txt",
};

// One leading separator: the engine drops it where the name joins the
// destination, the builder refuses such names all the same.
inline constexpr const char* kOneLeadingSeparator[] = {"/a.txt", "\\a.txt", "/a/b/", "\\a\\b.txt", "/etc/x"};

}  // namespace unsafe_names
