// The icon the stubs are built with (resources/ondrix.ico), as a file.
#pragma once

namespace ondrix {

extern const unsigned char kStubIconFile[];
extern const unsigned long kStubIconFileSize;

}  // namespace ondrix
