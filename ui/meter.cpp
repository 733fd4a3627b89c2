// The progress meter control.  Its class is registered at start-up; the
// control itself comes with the main dialog.
#include "ui/meter.h"

void RegisterMeterClass(HINSTANCE) {}
