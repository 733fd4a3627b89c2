// The default folder's environment variables: with OPT_EXPAND_FOLDER the
// stub expands each %NAME% of the folder the Preamble gives at start-up, so
// that "%ProgramFiles%\Acme" names the folder of that system.
#pragma once

#include <cstdint>

// The variable named `name` into `buffer`: its length, 0 when it is not set
// or does not fit `capacity` (PlatformGetEnvironment's contract).
using FolderVariableLookup = uint32_t (*)(const char* name, char* buffer, uint32_t capacity);

// Copies `folder` (UTF-8) into `out` with each %NAME% whose variable is set
// replaced by its value.  A variable that is not set (lookup gives 0), a
// '%' without a closing one, and "%%" are kept as written.  Returns the
// length written, or 0 (out left empty when room allows) when the result
// and its NUL do not fit `room`; nothing is ever written past `room`.
uint32_t ExpandFolderVariables(const char* folder, char* out, uint32_t room, FolderVariableLookup lookup);
