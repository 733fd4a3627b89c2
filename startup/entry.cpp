// The process entry point of the stub: no compiler start-up code runs before
// it.
#include "platform/platform.h"
#include "startup/startup.h"
#include "ui/dialog_host.h"

extern "C" [[noreturn]] void ProgramEntry() {
    PlatformHardenLibrarySearch();
    char* const tail = SplitCommandLine(PlatformCommandLine());
    PlatformExitProcess(ProgramMain(DialogRunHost(), PlatformModuleInstance(), tail));
}
