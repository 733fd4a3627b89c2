// The progress meter control.  Its class is registered at start-up; the
// control itself comes with the main dialog.
#include <windows.h>

#include "platform/win32/win32.h"

void RegisterMeterClass(HINSTANCE) {}
