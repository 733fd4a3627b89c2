// How the engine and start-up report: boxes through the run's host, the
// aborts that end a run or start-up, and the typed record of what ended the
// last one.
#pragma once

#include "engine/program_state.h"
#include "engine/run_host.h"
#include "format/messages.h"
#include "format/result.h"
#include "platform/platform.h"

// A box through the host.
int ShowBox(void* owner, const char* text, const char* title, unsigned style);
// A box with the program's title, owned by the main window once it exists.
int ShowOwnedBox(const char* text, unsigned style);

// Shows `text` in an error box owned by the main window, then aborts with
// ABORT_FATAL.
AbortContext FatalError(const char* text);
// FatalError with the fixed header-corrupt text; usable before the message
// table exists.
AbortContext HeaderCorrupt();
// FatalError with the fixed "not enough memory" text.
AbortContext NotEnoughMemory();
// ABORT_FATAL without a box (the user gave up at a disk prompt).
AbortContext AbortSilently();
// ABORT_FATAL without a box: the user confirmed the abort question.
AbortContext UserAbort();
// ABORT_CANCEL: the user chose Cancel at the overwrite question.
AbortContext UserCancel();
// OK/Cancel question without icon; true for OK.
bool AskOkCancel(const char* text);
// The box of a failed read of the archive: message 36 with the site code.
AbortContext ReadError(int code);

// The shared message block: start-up's, or the engine's own before start-up
// made one.
char* MessageBuffer();

// Shows `text` as an error recorded under `reason` (a message number or a
// FailureReason) and aborts with ABORT_FATAL.
AbortContext FailWithBox(int reason, const char* text);

// Formats message `number` with `args` into the message block and shows it
// as an error; the run ends with ABORT_FATAL.
template <typename... Args>
AbortContext FatalMessage(int number, Args... args) {
    char* buffer = MessageBuffer();
    FormatText(buffer, kMessageBufferSize, GetMessageText(number), args...);
    return FailWithBox(number, buffer);
}

// What ended the last run or start-up (reason FAILURE_NONE: nothing yet, or
// an error text from outside the table).
const RunFailure& LastFailure();
void ClearFailure();
