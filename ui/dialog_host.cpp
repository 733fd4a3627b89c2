#include "ui/dialog_host.h"

#include <windows.h>

#include "engine/program_state.h"
#include "format/messages.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"
#include "ui/password.h"
#include "ui/ui_rules.h"

namespace {

HWND MainWindow() { return static_cast<HWND>(program_state.main_window); }

int ShowDialogBox(void* owner, const char* text, const char* title, unsigned style) {
    return ShowTextBox(static_cast<HWND>(owner), text, title, style);
}

bool PollDialogForAbort() {
    const HWND dialog = MainWindow();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        switch (ClassifyRunMessage(msg.message, static_cast<uintptr_t>(msg.lParam))) {
            case POLL_WAIT_CURSOR:
                SetCursor(static_cast<HCURSOR>(program_state.wait_cursor));
                break;
            case POLL_DROP:
                break;
            case POLL_DISPATCH:
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
                // Close reached the dialog this way and was answered Yes.
                if (TakeStopRequest()) return true;
                break;
            case POLL_USER_INPUT:
                // A click or key for the dialog or one of its controls asks;
                // input for any other window is dropped.
                if (dialog && (msg.hwnd == dialog || GetParent(msg.hwnd) == dialog)) return AskToStopRun();
                break;
        }
    }
    return false;
}

// Progress goes to the meter while it is shown, the file's name to the
// status line while it is not.
void SetMeter(unsigned percent) {
    if (MeterShown()) SendMessageW(GetDlgItem(MainWindow(), kIdMeter), METER_SETPOS, percent & 0xFFFF, 0);
}

// The meter painted itself when its position was set: the dialog paints
// only what else waits, so each update is one paint of the meter.
void RefreshMeter() { UpdateWindow(MainWindow()); }

void SetStatus(const char* text) {
    if (MainWindow() && !MeterShown()) SetItemText(MainWindow(), kIdStatus, text);
}

void RegisterMeter(void* instance) { RegisterMeterClass(static_cast<HINSTANCE>(instance)); }

// A password that did not fit is asked again over the dialog.
int AskPasswordAgain(int message) { return AskPassword(MainWindow(), message); }

constexpr RunHost kDialogHost = {ShowDialogBox, PollDialogForAbort, SetMeter,      RefreshMeter,
                                 SetStatus,     RegisterMeter,      RunMainDialog, AskPasswordAgain};

}  // namespace

const RunHost& DialogRunHost() { return kDialogHost; }
