// Process start-up: the command line and the start-up sequence, which runs
// the finished file's checks and ends with the release of everything
// (engine/finished_file_check.h, shared with `ondrix-sfx extract` and
// `test`).
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/finished_file_check.h"  // the checks start-up runs first
#include "engine/run_host.h"
#include "format/result.h"

// Splits the whole command line: returns the argument tail, which starts
// right after the program name's closing quote or its first blank (and may
// itself start with blanks).  Never null.
char* SplitCommandLine(char* command_line);

// The start-up sequence over the user interface's `host`, up to the main
// dialog and the release at its end; returns the process exit status
// (ExitStatus in ui/ui_rules.h).
int ProgramMain(const RunHost& host, void* instance, char* tail);

// The auto switches and an optional folder from the argument tail (modified
// in place: the switch word is folded to upper case).  A folder longer than
// its room ends start-up with message 33.
Outcome ParseCommandLine(char* tail);
// Replaces the last component of `path` (room for kPathRoom bytes) by the name a
// directory search reports for the file.
void UseLongModuleName(char* path);

// True when "-info" occurs anywhere in the tail (exactly, with case).
bool HasInfoSwitch(const char* tail);
// The Windows version test: false when the program is to end (a platform
// other than NT below version 4).  Sets *new_shell.
bool AcceptWindowsVersion(uint32_t version, int* new_shell);
bool IsFarEastCodePage(uint32_t code_page);
// Box style of the startup message for these option bits, and whether an
// answer to it ends the program.
unsigned StartupMessageStyle(uint32_t option_flags);
bool StartupAnswerEnds(uint32_t option_flags, int answer);
