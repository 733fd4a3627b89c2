// The main dialog.
#pragma once

// Runs the main dialog modally from its template (a copy of the first 1024
// bytes is made) until it ends; returns the program's exit status.
int RunMainDialog(const char* dialog_template);

// The abort question of a run ("Abort unzip operation?", No the default),
// owned by the main dialog; true for Yes.
bool AskToStopRun();
