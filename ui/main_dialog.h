// The main dialog: the destination folder, Unzip and the run it starts, the
// meter and the status line, and the exit status the dialog leaves.
#pragma once

#include <cstddef>

#include "engine/program_state.h"
#include "format/layout.h"
#include "platform/win32/wide.h"
#include "ui/ui_rules.h"

// Runs the main dialog modally from a copy of the start of its template
// (kDialogCopySize bytes) until it ends; returns the program's exit status.
int RunMainDialog(const char* dialog_template);

// The abort question of a run ("Abort unzip operation?", No the default),
// owned by the main dialog; true for Yes.  Asked by the run's poll for a
// click or key on the dialog, and by Close during a run.
bool AskToStopRun();

// True while a run's progress goes to the meter rather than the status
// line.
bool MeterShown();

// The rooms of the texts and paths the dialog hands to the system.
// A path as the shell and a working folder take it (MAX_PATH units).
inline constexpr int kShellPathRoom = MAX_PATH;
// The help text with the program's name; and any text a box shows, long
// paths shortened, the longest being the help text or a Preamble text in
// UTF-8.
inline constexpr size_t kHelpTextRoom = 1400;
inline constexpr size_t kBoxTextRoom = 2048;
static_assert(kBoxTextRoom >= kHelpTextRoom && kBoxTextRoom >= kUtf8Factor * kStartupMessageRoom);
// The archiver's program (".exe" may be added to the recorded name) and its
// command line (the program and the program's own path in quotes).
inline constexpr size_t kArchiverProgramRoom = kPathRoom + 4;
inline constexpr size_t kArchiverCommandRoom = 2 * kPathRoom + 4;
// The box about the file to open after a run: a message and its path.
inline constexpr size_t kOpenTextRoom = kDialogTextRoom + kPathRoom;

// The main dialog's record: its state between messages and the one owner of
// every text and path buffer the dialog fills, each of the size named above.
struct MainDialogState {
    UINT_PTR timer;
    bool meter_shown;  // progress goes to the meter, not the status line
    int exit_status;
    // The program started after an unattended run, waited for once the
    // dialog has closed.
    HANDLE opened_program;
    // Texts on their way to the system in its wide characters (WideText);
    // the folder field, Browse, the archiver's command line and the meter's
    // text use it too.
    wchar_t wide_text[kWidePathRoom];
    // The short form of a long path (the shell form of a path).
    wchar_t short_path[kWidePathRoom];
    // The file opened after a run: its full path, the shell forms of its
    // folder and of itself, and the box that says why it was not opened.
    char open_path[kPathRoom];
    wchar_t shell_folder[kShellPathRoom];
    wchar_t shell_file[kShellPathRoom];
    char open_text[kOpenTextRoom];
    // The archiver: the command recorded for it, the program and command
    // line made of it, and the program's wide form.
    char archiver_recorded[kPathRoom];
    char archiver_program[kArchiverProgramRoom];
    char archiver_command[kArchiverCommandRoom];
    wchar_t archiver_wide_program[kWidePathRoom];
    // A box's text, shortened, and its title in wide characters.
    char box_text[kBoxTextRoom];
    wchar_t box_title[kDialogTextRoom];
};
extern MainDialogState main_dialog_state;

// Texts go to the system in its wide characters: WideText converts into
// MainDialogState::wide_text, kept until the next call.
const wchar_t* WideText(const char* text);
void SetItemText(HWND dialog, int id, const char* text);
// A box with `title`; a long path in `text` is shown shortened.
int ShowTextBox(HWND owner, const char* text, const char* title, UINT style);
