// The main dialog: the destination folder, Unzip and the run it starts, the
// meter and the status line, and the exit status the dialog leaves.
#pragma once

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
