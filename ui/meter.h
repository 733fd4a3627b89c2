// The progress meter control, class "Meter", the main dialog's ids, and
// what the program's dialogs share.
#pragma once

#include <windows.h>

// The meter's own messages.
enum : UINT {
    METER_SETRANGE = WM_USER + 0,
    METER_GETRANGE = WM_USER + 1,
    METER_SETPOS = WM_USER + 2,
    METER_GETPOS = WM_USER + 3,
};

// Controls of the main dialog.
enum : int {
    kIdUnzip = 1,
    kIdClose = 2,
    kIdIntro = 101,
    kIdOverwrite = 102,
    kIdHelp = 104,
    kIdFolder = 106,
    kIdStatus = 109,
    kIdOpenAfter = 111,
    kIdAbout = 112,
    kIdRunArchiver = 113,
    kIdBrowse = 115,
    kIdMeter = 201,
};

// Registers the "Meter" window class; the control itself comes with the main
// dialog.
void RegisterMeterClass(HINSTANCE instance);

// Moves a dialog to the middle of the screen without resizing or activating
// it.
// Runs a dialog modally from a copy of the first `size` bytes of its template
// in a block of the program's heap (aligned as a template must be); its
// result, or 0 when no block could be had.
INT_PTR RunDialogFromTemplate(const void* dialog_template, SIZE_T size, HWND parent, DLGPROC procedure);
