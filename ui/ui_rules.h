// The decisions of the user interface, in plain code: the texts the main
// dialog composes, the default destination folder, when the meter shows,
// how the meter is drawn, how waiting window messages are sorted during a
// run, the archiver's command and the program's exit status.  The Win32
// dialogs around them only carry them out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/result.h"

// ---- Main dialog texts ------------------------------------------------------------
inline constexpr size_t kDialogTextRoom = 1024;
inline constexpr uint32_t kIntroNameLimit = 24;
// Characters (not bytes) of a UTF-8 text.
size_t CountCharacters(const char* text);
// The intro: message 22 with the program's file name, or message 51 for a
// name longer than 24 characters.
void ComposeIntroText(const char* module_path, char* out, size_t capacity);
// The window title: "Ondrix Self-Extractor - NAME", or with OPT_SETUP_TITLE
// the caption (message 8, "Setup", when it is empty).
void ComposeWindowTitle(const char* module_path, uint32_t option_flags, const char* caption, char* out,
                        size_t capacity);

// ---- Boxes -----------------------------------------------------------------------
// A box shows a run of characters without a blank (a path) of more than
// kShownRunLimit characters as its first kShownRunHead characters, "..." and
// its end, so that the box stays on the screen; the path itself is not
// changed.  Whole characters of UTF-8 only.  `room` (at least 1) is what
// `out` holds with its NUL; a text that does not fit is cut at the last
// whole character that does.
inline constexpr size_t kShownRunLimit = 80;
inline constexpr size_t kShownRunHead = 32;
void ShortenLongRuns(const char* text, char* out, size_t room);

// ---- Destination folder defaults --------------------------------------------------
// An environment variable that names a folder, in `folder` (`room` bytes):
// true when it is set, not empty and fits.
bool ReadFolderVariable(const char* name, char* folder, uint32_t room);
// The "TEMP" folder under the Windows folder, made when it is missing.
bool WindowsTempFolder(char* folder, uint32_t room);
// TMP, TEMP, then the Windows folder's TEMP; the first usable one, without a
// trailing backslash, in `folder` (`room` bytes).  false, `folder` empty,
// when none is.
bool DefaultFolder(char* folder, uint32_t room);

// ---- Progress meter ------------------------------------------------------------------
// Whether a run shows the meter at once (a large or spanned archive, or one
// beside the program) rather
// than after the first timer tick that finds the run slow.
bool MeterShownAtOnce(uint32_t end_record_offset, uint32_t option_flags);
// The timer tick's test: the meter is shown only while a run is active and
// less than a third of the bytes are done.
bool TickShowsMeter(bool running, uint64_t bytes_done, uint64_t total_size);
// Width of the filled part of a bar `width` wide (range 0 reads as an empty
// bar), and the top of its text for a bar `height` high and a letter of
// `text_height`.
int32_t MeterFillWidth(int32_t width, uint16_t position, uint16_t range);
int32_t MeterTextTop(int32_t height, int32_t text_height);

// ---- Messages during a run -------------------------------------------------------------
enum PollAction : int {
    POLL_DISPATCH = 0,  // translate and dispatch as usual
    POLL_WAIT_CURSOR,   // show the wait cursor; not dispatched
    POLL_DROP,          // not dispatched
    POLL_USER_INPUT,    // a click or key: the abort question if it is for the dialog
};
PollAction ClassifyRunMessage(uint32_t message, uintptr_t lparam);

// Close (its button, Esc, Alt+F4 or the window menu) reaches the dialog
// during a run too, through the messages the run dispatches.  Outside a run
// it ends the dialog (true).  During one the dialog must not end under the
// run: `ask` puts the abort question, and Yes leaves a stop request that the
// run's poll takes at once (false either way).
bool ConsiderClose(bool running, bool (*ask)());
// The stop request, cleared as it is taken.
bool TakeStopRequest();

// ---- The archiver ---------------------------------------------------------------------------
// From the recorded open command, the program to start and its command line:
// the program is the first token (a quoted one taken whole, quotes dropped),
// the command line that token as recorded, a blank and the program's own
// path in quotes (for a spanned set of .ZIP volumes with "zip" in place of
// its last three characters).  A program named without an extension gets
// ".exe", as the system would start it, unless the token is unquoted and a
// backslash follows it (a path cut at a blank): no program is guessed from
// part of one.  false when nothing usable is recorded or the result does not
// fit (the program's room must take its name with ".exe" in any case).
bool ComposeArchiverCommand(const char* recorded, const char* module_path, uint32_t option_flags, char* program,
                            size_t program_room, char* command_line, size_t command_room);

// ---- Exit status -------------------------------------------------------------------------------
enum ExitStatus : int {
    EXIT_DONE = 0,          // a completed run, a plain Close, or the info text
    EXIT_CANCELLED = 1,     // the user stopped: Cancel, No, or Yes to the abort question
    EXIT_FAILED = 2,        // the last run was ended by an error
    EXIT_START_FAILED = 3,  // start-up ended on an error box
    EXIT_OPEN_FAILED = 4,   // the run completed, but the file to open after it could not be opened
};
// The status for a run's result (0, ABORT_CANCEL or ABORT_FATAL) and the
// kind of failure recorded for it.
int RunExitStatus(int run_result, FailureKind kind);
// The status when start-up was aborted with this kind of failure: the
// user's stop (giving up at the disk prompt), or an error box.
int StartupExitStatus(FailureKind kind);
// The status after the password prompt was cancelled: an unattended run
// the user stopped there is a cancel (nothing was extracted); otherwise the
// status stays as it was (the dialog may still be closed without a run).
int PasswordGaveUpStatus(int auto_mode, int status);

// ---- Opening a file after the run ---------------------------------------------------------------
// What follows a run when the Preamble names a file to open (open_name not
// empty): nothing after a run that did not complete (run_result not 0) or
// when the user unchecked the box of an attended run; otherwise the file is
// opened when the run wrote it (ExtractState::open_name_written), and when
// it did not (skipped at the overwrite question, or no entry made under
// that name) the user, and through the exit status a script, are told.
enum OpenAfterAction : int {
    OPEN_NOTHING = 0,
    OPEN_FILE,
    OPEN_NOT_WRITTEN,
};
OpenAfterAction OpenAfterRunAction(const char* open_name, int run_result, bool box_checked, bool auto_mode,
                                   bool name_written);
// The full path of NAME in the destination: destination, one backslash and
// NAME with '/' turned into '\\'.  false when NAME is not openable
// (IsOpenableName) or the path and its NUL do not fit `room`.
bool ResolveOpenPath(const char* destination, const char* name, char* out, uint32_t room);
// The check box's text: message 25 and the name, with backslashes, whose
// '&' are doubled so that the name adds no accelerator.  Cut short, whole characters, when it
// does not fit `room`.
void ComposeOpenBoxText(const char* message, const char* name, char* out, size_t room);
// Whether the system runs a file of this name as a process that does the
// work itself, and an unattended run waits for it: a program (.exe, .com,
// .scr), an installer package (.msi, .msp, .msu) or a script (.bat, .cmd,
// .vbs, .vbe, .js, .jse, .wsf, .hta), any case.  Any other file is a
// document, opened with the program the system associates with it and not
// waited for (that program may stay open as long as the user likes).
bool IsProgramName(const char* name);
// The message for the file `name` that could not be opened: 46 when the
// system has no program associated with it, 14 for any other error.
int OpenFailureMessage(uint32_t error, const char* name);
