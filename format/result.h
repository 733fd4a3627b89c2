// What ends a run or start-up, and the way an abort travels.
//
// A failure is reported where it is found (one box), and then the whole call
// chain up to the owner of the resumption point is left at once.  The owner is
// the start-up procedure before the first run and RunExtraction during a run.
// Instead of a non-local jump, every operation that can fail hands back its
// Outcome, the abort code, which the compiler forces each caller to look at;
// TRY passes a non-zero one straight up, so nothing runs past a failure and
// every destructor on the way runs.
#pragma once

#include <cstdint>

enum : int {
    ABORT_NONE = 0,
    ABORT_CANCEL = 1,  // Cancel at the overwrite question
    ABORT_FATAL = 2,   // an error box was shown, or the user chose to stop
};

struct [[nodiscard]] Outcome {
    int code;
    constexpr bool aborted() const { return code != ABORT_NONE; }
};

inline constexpr Outcome kContinue{ABORT_NONE};

#define TRY(expr)                                      \
    do {                                               \
        const Outcome try_result_ = (expr);            \
        if (try_result_.aborted()) return try_result_; \
    } while (0)

// What kind of thing ended a run or start-up, decided where it was found;
// exit statuses are read from it.
enum FailureKind : uint8_t {
    KIND_NONE = 0,     // nothing ended it
    KIND_STOPPED,      // the user stopped: Cancel, Yes to the abort question, giving up at a disk prompt
    KIND_DAMAGED,      // the archive or the program's own file is damaged or cut short
    KIND_ENVIRONMENT,  // the machine: a file or folder that cannot be made, a full disk, no memory
    KIND_REFUSED,      // input not acted on: an unsafe name, a wrong or missing password, a method
                       // it cannot unpack, a folder switch that does not fit
};

// Which failure ended the last run, for tests and messages: the message
// shown, or one of the reasons below for the boxes outside the message
// table and for aborts without a box.
enum FailureReason : int {
    FAILURE_NONE = -1,
    FAILURE_HEADER_CORRUPT = 100,  // the fixed header-corrupt text
    FAILURE_NO_MEMORY = 101,       // the fixed "not enough memory" text
    FAILURE_SILENT = 102,          // given up at a disk prompt: no box
    FAILURE_USER_ABORT = 103,      // Yes at the abort question
    FAILURE_CANCEL = 104,          // Cancel at the overwrite question
};

struct RunFailure {
    int reason;     // a message number, or a FailureReason
    int read_site;  // the site code of a read error, else 0
    FailureKind kind;
};
