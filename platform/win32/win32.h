// What the Win32 side of the program shares between its files.
#pragma once

#include <windows.h>

// Control id of the main dialog's status line.
inline constexpr int kStatusLineId = 109;

// Makes every later library load search the system folder only, where the
// system offers that.  First thing at process start.
void PlatformHardenLibrarySearch();

// The progress meter's window class (ui/).
void RegisterMeterClass(HINSTANCE instance);
