// The checks of a finished file and what is taken from it before the first
// run, for the program's start-up and for `ondrix-sfx extract` and `test`
// alike: the program's own file opened as the archive, the self-check,
// volume 1 of a spanned set, the Preamble's texts taken into their blocks,
// the end record, the entry point and the option bits; and the release of
// all of it.  The rules themselves are in format/layout.h; here the file is
// read for them.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "format/layout.h"
#include "format/messages.h"
#include "format/result.h"

// The caption, info text and message buffer blocks (zero-filled); false when
// any of them cannot be had (those that were stay for ReleaseFinishedFile).
bool AllocateTextBlocks();
// The preparation of the extraction engine (PrepareEngine with the checks of
// the program's own file), then volume 1 of a spanned set, the Preamble and
// the end record.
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
// The file that holds the archive: the program's own, or the archive beside
// it once VerifyEndRecord has named it.
const char* ArchivePath();
bool CheckEntryPoint();
// Message `number` in an error box, ending start-up as a damaged file.
Outcome FileDamaged(int number);
// Release of everything start-up made, in its fixed order: the engine's
// password, buffers and files, then the startup message, caption, info text,
// file to open and message buffer blocks, then the message table, then the
// shell library (which only the program's start-up loads).  Each piece only
// when it exists, so it may run after any early end (native callers run
// start-up many times in one process).
void ShutdownProgram();

// The checks of the finished file, in their one order: InitExtractor (the
// self-check, volume 1 of a spanned set, the Preamble, the end record), the
// entry point (message 39), then `before_marker()` (the program answers
// -info and tests the Windows version there), then the configured marker
// (message 0).  A failed check shows its one box and aborts as damaged.  In
// the header, so that the program's checks in between cost no call through a
// pointer.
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
