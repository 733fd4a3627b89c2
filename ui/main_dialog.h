// The main dialog.
#pragma once

// Runs the main dialog modally from its template (a copy of the first 1024
// bytes is made) until it ends; returns the program's exit status.
int RunMainDialog(const char* dialog_template);
