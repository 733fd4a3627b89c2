// The progress meter control.
#pragma once

#include <windows.h>

// Registers the "Meter" window class; the control itself comes with the main
// dialog.
void RegisterMeterClass(HINSTANCE instance);
