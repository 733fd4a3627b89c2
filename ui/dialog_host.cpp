#include "ui/dialog_host.h"

#include <windows.h>

#include "engine/program_state.h"
#include "format/messages.h"
#include "ui/meter.h"

namespace {

// Control id of the main dialog's status line.
constexpr int kStatusLineId = 109;

HWND MainWindow() { return static_cast<HWND>(program_state.main_window); }

int ShowDialogBox(void* owner, const char* text, const char* title, unsigned style) {
    return MessageBoxA(static_cast<HWND>(owner), text, title, style);
}

bool PollDialogForAbort() {
    const HWND dialog = MainWindow();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        bool input = false;
        switch (msg.message) {
            case WM_SETCURSOR:
            case WM_NCMOUSEMOVE:
            case WM_MOUSEMOVE:
                SetCursor(static_cast<HCURSOR>(program_state.wait_cursor));
                continue;
            case WM_KEYDOWN:
            case WM_LBUTTONDOWN:
            case WM_LBUTTONDBLCLK:
            case WM_NCLBUTTONDOWN:
            case WM_NCLBUTTONDBLCLK:
            case WM_VKEYTOITEM:
                input = true;
                break;
            case WM_CHAR:
                if (!(static_cast<uint32_t>(msg.lParam) & 0x80000000u)) continue;
                input = true;
                break;
            default:
                break;
        }
        if (!input) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            continue;
        }
        if (dialog && (msg.hwnd == dialog || GetParent(msg.hwnd) == dialog)) {
            return MessageBoxA(dialog, GetMessageText(MSG_ABORT_QUESTION), kTitle,
                               MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
        }
        // Input for any other window is dropped.
    }
    return false;
}

// The meter arrives with the main dialog; until then a run shows its
// progress in the status line only.
void SetMeter(unsigned) {}

void RefreshMeter() {}

void SetStatus(const char* text) {
    if (MainWindow()) SetDlgItemTextA(MainWindow(), kStatusLineId, text);
}

void RegisterMeter(void* instance) { RegisterMeterClass(static_cast<HINSTANCE>(instance)); }

constexpr RunHost kDialogHost = {ShowDialogBox, PollDialogForAbort, SetMeter, RefreshMeter, SetStatus,
                                 RegisterMeter};

}  // namespace

const RunHost& DialogRunHost() { return kDialogHost; }
