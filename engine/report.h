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

// Every abort records what kind of failure ended the run (FailureKind) where
// it is found; the sites name it, or the function's name implies it.

// Shows `text` in an error box owned by the main window, then aborts with
// ABORT_FATAL; a failure of `kind` outside the message table.
Outcome FatalError(FailureKind kind, const char* text);
// The fixed header-corrupt text (the program's file is damaged); usable
// before the message table exists.
Outcome HeaderCorrupt();
// The fixed "not enough memory" text (the environment).
Outcome NotEnoughMemory();
// The user stopped, without a box: gave up at a disk prompt (ABORT_FATAL).
Outcome AbortSilently();
// The user stopped, without a box: Yes to the abort question (ABORT_FATAL).
Outcome UserAbort();
// The user stopped: Cancel at the overwrite question (ABORT_CANCEL).
Outcome UserCancel();
// OK/Cancel question without icon; true for OK.
bool AskOkCancel(const char* text);
// The box of a failed read of the archive (damaged): message 36 with the
// site code.
Outcome ReadError(int code);

// The shared message block: start-up's, or the engine's own before start-up
// made one.
char* MessageBuffer();

// Shows `text` as an error of `kind` recorded under `reason` (a message
// number or a FailureReason) and aborts with ABORT_FATAL.
Outcome FailWithBox(FailureKind kind, int reason, const char* text);

// Formats message `number` with `args` into the message block and shows it
// as an error of `kind`; the run ends with ABORT_FATAL.
template <typename... Args>
Outcome FatalMessage(FailureKind kind, int number, Args... args) {
    char* buffer = MessageBuffer();
    FormatText(buffer, kMessageBufferSize, GetMessageText(number), args...);
    return FailWithBox(kind, number, buffer);
}

// What ended the last run or start-up (kind KIND_NONE: nothing yet; reason
// FAILURE_NONE: nothing yet, or an error text from outside the table).
const RunFailure& LastFailure();
void ClearFailure();
