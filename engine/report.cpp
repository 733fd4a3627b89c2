// Error boxes, the ways a failure ends a run or start-up, and the record of
// what ended the last one.
#include "engine/report.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/extract_state.h"
#include "engine/finished_file_check.h"
#include "engine/program_state.h"

namespace {

constinit const RunHost* host = nullptr;
// Zero-filled like every record of the program; ClearFailure sets it at the
// start of the program and of each run.
constinit RunFailure failure = {};

Outcome Fail(FailureKind kind, int reason, int code) {
    failure.kind = kind;
    failure.reason = reason;
    return Outcome{code};
}

}  // namespace

void SetRunHost(const RunHost* h) { host = h; }

const RunHost& Host() { return *host; }

const RunFailure& LastFailure() { return failure; }

void ClearFailure() {
    failure.reason = FAILURE_NONE;
    failure.kind = KIND_NONE;
    failure.read_site = 0;
}

// Out of line: a call is smaller than the test at each use.
__attribute__((noinline)) char* MessageBuffer() {
    ProgramState& state = program_state;
    return state.message_buffer ? state.message_buffer : state.fallback_message_buffer;
}

int ShowBox(void* owner, const char* text, const char* title, unsigned style) {
    return host->show_box(owner, text, title, style);
}

int ShowOwnedBox(const char* text, unsigned style) { return ShowBox(program_state.main_window, text, kTitle, style); }

Outcome FailWithBox(FailureKind kind, int reason, const char* text) {
    ShowOwnedBox(text, kBoxOk | kBoxIconError);
    return Fail(kind, reason, ABORT_FATAL);
}

Outcome FatalError(FailureKind kind, const char* text) { return FailWithBox(kind, FAILURE_NONE, text); }

Outcome HeaderCorrupt() { return FailWithBox(KIND_DAMAGED, FAILURE_HEADER_CORRUPT, kHeaderCorruptText); }

Outcome NotEnoughMemory() { return FailWithBox(KIND_ENVIRONMENT, FAILURE_NO_MEMORY, kNotEnoughMemoryText); }

Outcome AbortSilently() { return Fail(KIND_STOPPED, FAILURE_SILENT, ABORT_FATAL); }

Outcome UserAbort() { return Fail(KIND_STOPPED, FAILURE_USER_ABORT, ABORT_FATAL); }

Outcome UserCancel() { return Fail(KIND_STOPPED, FAILURE_CANCEL, ABORT_CANCEL); }

bool AskOkCancel(const char* text) { return ShowOwnedBox(text, kBoxOkCancel) == kAnswerOk; }

Outcome ReadError(int code) {
    char* buffer = MessageBuffer();
    FormatText(buffer, kMessageBufferSize, GetMessageText(MSG_READ_ERROR), ArchivePath());
    const size_t used = std::strlen(buffer);
    FormatText(buffer + used, kMessageBufferSize - used, " <%d>", code);
    const Outcome result = FailWithBox(KIND_DAMAGED, MSG_READ_ERROR, buffer);
    failure.read_site = code;
    return result;
}
