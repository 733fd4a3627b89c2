// The file a finished file opens after a completed run: the Preamble's
// second string holds NAME, or NAME, a TAB and ARGS.  NAME is a relative
// name of one of the archive's files (UTF-8, '/' or '\\' separating its
// folders); ARGS is passed to a program as given.  Shared by the stub and
// the builder.
#pragma once

inline constexpr char kOpenArgsSeparator = '\t';

// Splits the command in place at its first TAB, which becomes a NUL:
// `command` is then NAME, and *args points at ARGS, or at the command's
// terminating NUL ("") when there is no TAB.  A TAB within ARGS stays.
void SplitOpenCommand(char* command, const char** args);

// True only for a NAME that may be opened inside the destination folder:
// not empty, not starting with a separator (absolute) nor ending with one (a
// folder), no empty or single-dot component, not a shortcut the shell
// follows to wherever it points (.lnk, .url, .pif, .scf, any case), and an
// entry name without faults (FindNameFaults: no "..", drive, ':' or device,
// no control character (a TAB among them) or other character Windows does
// not allow, no component ending in a dot or a blank, which Windows drops:
// "setup.exe." would start setup.exe, judged by a name it does not have).
bool IsOpenableName(const char* name);

// Whether NAME ends in '.' and one of `extensions`, in any case: the
// extensions in lower case, each ended by its NUL, the list by an empty one
// ("exe\0com\0").
bool HasExtension(const char* name, const char* extensions);
