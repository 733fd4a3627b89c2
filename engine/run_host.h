// The one boundary between a run and the program around it: every box the
// engine and start-up show (errors and the user's questions: overwrite, next
// disk), the poll that lets the user stop a run, and where progress goes.
// The Win32 dialog, the command line and the tests each provide one.
#pragma once

// Box styles and answers carry the Win32 values.
enum : unsigned {
    kBoxOk = 0x0,
    kBoxOkCancel = 0x1,
    kBoxAbortRetryIgnore = 0x2,
    kBoxYesNoCancel = 0x3,
    kBoxYesNo = 0x4,
    kBoxIconError = 0x10,
    kBoxIconQuestion = 0x20,
    kBoxDefaultButton2 = 0x100,
    kBoxTaskModal = 0x2000,
};
enum : int {
    kAnswerOk = 1,
    kAnswerCancel = 2,
    kAnswerAbort = 3,
    kAnswerRetry = 4,
    kAnswerIgnore = 5,
    kAnswerYes = 6,
    kAnswerNo = 7,
};

// Answers of the password prompt asked during a run.
enum : int {
    kPasswordGiven = 0,      // a password was given: ExtractState::password holds it
    kPasswordCancelled = 1,  // the user gave up: the run stops
    kPasswordFailed = 2,     // the prompt failed, and said so in a box
    kPasswordNotAsked = 3,   // nobody can be asked: the run ends with the message
};

struct RunHost {
    // Shows a box and returns the answer.  owner: the main dialog
    // (ProgramState::main_window) or nullptr.
    int (*show_box)(void* owner, const char* text, const char* title, unsigned style);
    // Drains the window messages of a running extraction; true when the user
    // confirmed that the run is to stop.
    bool (*poll_for_abort)();
    // The meter's position in percent, a repaint of the meter, and the
    // status line text.  The run reports both; the host shows each only
    // where it goes (a dialog: the position while its meter is shown, the
    // text while it is not).
    void (*set_meter)(unsigned percent);
    void (*refresh_meter)();
    void (*set_status)(const char* text);
    // Start-up: registers the window class of the progress meter (the main
    // dialog's template names it), and later runs the main dialog from its
    // template until it ends; the result is the program's exit status.
    void (*register_meter_class)(void* instance);
    int (*run_main_dialog)(const char* dialog_template);
    // During a run, when the password held does not fit an encrypted entry
    // (or none is held): asks for another, telling the user `message` (the
    // wrong or missing password); one of the answers above.
    int (*ask_password)(int message);
};

// The host in force; set before start-up or a run.
void SetRunHost(const RunHost* host);
const RunHost& Host();
