// Error boxes and the ways a failure ends a run or start-up.
#include "startup/abort.h"

#include "platform/platform.h"
#include "startup/program_state.h"

AbortContext FatalError(const char* text) {
    PlatformMessageBox(program_state.main_window, text, kTitle, kBoxOk | kBoxIconError);
    return AbortContext{ABORT_FATAL};
}

AbortContext HeaderCorrupt() { return FatalError(kHeaderCorruptText); }

AbortContext AbortSilently() { return AbortContext{ABORT_FATAL}; }

bool AskOkCancel(const char* text) {
    return PlatformMessageBox(program_state.main_window, text, kTitle, kBoxOkCancel) == kAnswerOk;
}
