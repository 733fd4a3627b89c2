#include "builder/commands/commands.h"

#include <cstdio>

#include "format/messages.h"

namespace ondrix {

std::string VersionText() { return std::string("ondrix-sfx ") + kProductVersion; }

void PrintError(const std::string& message) { std::fprintf(stderr, "ondrix-sfx: %s\n", message.c_str()); }

void PrintWarning(const std::string& message) { std::fprintf(stderr, "ondrix-sfx: warning: %s\n", message.c_str()); }

}  // namespace ondrix
