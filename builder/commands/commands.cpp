#include "builder/commands/commands.h"

#include <cstdio>

namespace ondrix {

void PrintError(const std::string& message) { std::fprintf(stderr, "ondrix-sfx: %s\n", message.c_str()); }

void PrintWarning(const std::string& message) {
    std::fprintf(stderr, "ondrix-sfx: warning: %s\n", message.c_str());
}

}  // namespace ondrix
