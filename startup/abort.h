// Abort codes and the way an abort travels.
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

// Shows `text` in an error box owned by the main window, then aborts with
// ABORT_FATAL.
AbortContext FatalError(const char* text);

// FatalError with the fixed header-corrupt text; usable before the message
// table exists.
AbortContext HeaderCorrupt();

// ABORT_FATAL without a box (the user gave up at a disk prompt).
AbortContext AbortSilently();

// OK/Cancel question without icon; true for OK.
bool AskOkCancel(const char* text);

inline constexpr char kTitle[] = "Ondrix Self-Extractor";
inline constexpr char kHeaderCorruptText[] =
    "Ondrix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
inline constexpr char kNotEnoughMemoryText[] = "not enough memory";
inline constexpr char kNoMemoryForResourcesText[] = "no memory for resources";
