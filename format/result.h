// What ends a run or start-up, and the way an abort travels.
//
// A failure is reported where it is found (one box), and then the whole call
// chain up to the owner of the resumption point is left at once.  The owner is
// the start-up procedure before the first run and RunExtraction during a run.
// Instead of a non-local jump, every operation that can fail hands back an
// AbortContext, which the compiler forces each caller to look at; TRY passes a
// non-zero one straight up, so nothing runs past a failure and every
// destructor on the way runs.
#pragma once

#include <cstdint>

enum : int {
    ABORT_NONE = 0,
    ABORT_CANCEL = 1,  // Cancel at the overwrite question
    ABORT_FATAL = 2,   // an error box was shown, or the user chose to stop
};

struct [[nodiscard]] AbortContext {
    int code;
    constexpr bool aborted() const { return code != ABORT_NONE; }
};

inline constexpr AbortContext kContinue{ABORT_NONE};

#define TRY(expr)                                   \
    do {                                            \
        const AbortContext try_result_ = (expr);    \
        if (try_result_.aborted()) return try_result_; \
    } while (0)

// Why the last abort happened, for callers that act on it (the command line's
// exit status, tests): the message shown, or one of the reasons below for
// the boxes outside the message table and for aborts without a box.
enum FailureReason : int {
    FAILURE_NONE = -1,
    FAILURE_HEADER_CORRUPT = 100,   // the fixed header-corrupt text
    FAILURE_NO_MEMORY = 101,        // the fixed "not enough memory" text
    FAILURE_SILENT = 102,           // given up at a disk prompt: no box
    FAILURE_USER_ABORT = 103,       // Yes at the abort question
    FAILURE_CANCEL = 104,           // Cancel at the overwrite question
};

struct RunFailure {
    int reason;            // a message number, or a FailureReason
    int read_site;         // the site code of a read error, else 0
    char path[264];        // the entry being processed, or empty
};
