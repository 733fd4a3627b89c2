// Process start-up and shutdown: the command line, the start-up sequence and
// the release of everything at the end.
#pragma once

#include <cstdint>

#include "engine/engine.h"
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

// Start-up's preparation of the extraction engine (PrepareEngine with the
// checks of the program's own file), then volume 1 of a spanned set, the
// Preamble and the end record.
Outcome InitExtractor();
// The option bits taken for the runs: overwrite without asking, encrypted,
// unattended (set only, for the command line to clear), the file to open
// after a run, and the default folder's variables expanded.
void ApplyOptionBits();
// The checks of the finished file (format/layout.h has their rules).
Outcome OpenArchive();
Outcome VerifyStubCrc(uint32_t length, uint32_t expected_crc, const uint8_t* signature);
Outcome ReadPreamble();
Outcome VerifyEndRecord();
bool CheckEntryPoint();
// Message `number` in an error box, ending start-up as a damaged file.
Outcome FileDamaged(int number);
// The caption, info text and message buffer blocks (zero-filled); false when
// any of them cannot be had (those that were stay for ShutdownProgram).
bool AllocateTextBlocks();
// Release of everything start-up made, in its fixed order: the engine's
// buffers and files, then the caption, info text, message buffer and message
// table blocks, then the shell library.  Each piece only when it exists, so
// it may run after any early end (native callers run start-up many times in
// one process).
void ShutdownProgram();

// The auto switches and an optional folder from the argument tail (modified
// in place: the switch word is folded to upper case).  A folder longer than
// its room ends start-up with message 33.
Outcome ParseCommandLine(char* tail);
// Replaces the last component of `path` (room for kPathRoom bytes) by the name a
// directory search reports for the file.
void UseLongModuleName(char* path);

// The checks of the finished file, in their one order, for the program and
// for `ondrix-sfx extract` and `test`: InitExtractor (the self-check, volume
// 1 of a spanned set, the Preamble, the end record), the entry point
// (message 39), then `before_marker()` (the program answers -info and tests
// the Windows version there), then the configured marker (message 0).  A
// failed check shows its one box and aborts as damaged.  In the header, so
// that the program's checks in between cost no call through a pointer.
template <typename BeforeMarker>
Outcome CheckFinishedFile(BeforeMarker before_marker) {
    TRY(InitExtractor());
    if (!CheckEntryPoint()) return FileDamaged(MSG_DAMAGED);
    TRY(before_marker());
    if (ActiveConfig().configured == 0) return FileDamaged(MSG_INCOMPLETE);
    return kContinue;
}
inline Outcome CheckFinishedFile() {
    return CheckFinishedFile([] { return kContinue; });
}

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
