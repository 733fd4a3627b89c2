// The main dialog: the destination folder, Unzip and the run it starts, the
// meter and the status line, and the exit status the dialog leaves.
#pragma once

#include "platform/win32/wide.h"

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

// Texts go to the system in its wide characters.  WideText converts into
// one buffer of the dialog's, kept until the next call (the folder field
// and Browse use it too).
extern wchar_t wide_text[kWidePathRoom];
const wchar_t* WideText(const char* text);
void SetItemText(HWND dialog, int id, const char* text);
// A box with `title`; a long path in `text` is shown shortened.
int ShowTextBox(HWND owner, const char* text, const char* title, UINT style);
