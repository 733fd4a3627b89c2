// The process entry point: no compiler start-up code runs before it.
#include <windows.h>

#include "platform/win32/win32.h"
#include "startup/startup.h"

extern "C" [[noreturn]] void ProgramEntry() {
    PlatformHardenLibrarySearch();
    char* const tail = SplitCommandLine(GetCommandLineA());
    const int code = ProgramMain(GetModuleHandleA(nullptr), nullptr, tail, 0);
    ExitProcess(static_cast<UINT>(code));
}
