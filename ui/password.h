// The password prompt of an encrypted archive.
#pragma once

#include <windows.h>

enum PasswordAnswer : int {
    PASSWORD_GO_ON = 0,    // a password was given, or none is needed
    PASSWORD_GAVE_UP = 1,  // Cancel: no run
    PASSWORD_FAILED = 2,   // no memory for the prompt: reported, the program ends
};

// Asks for the password when the archive is encrypted; the answer replaces
// ExtractState::password.  `message` (not 0): the message shown in place of
// the prompt's first line, when a password is asked again during a run.
// The answers are the run host's (kPasswordGiven, ...) in the same order.
PasswordAnswer AskPassword(HWND parent, int message = 0);
