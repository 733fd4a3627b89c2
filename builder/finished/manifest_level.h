// The execution level an application manifest asks for: the level attribute
// of its requestedExecutionLevel element, which decides whether Windows
// asks for an administrator's consent when the program starts.
#pragma once

#include <string>

#include "builder/bytes.h"

namespace ondrix {

inline constexpr uint16_t kRtManifest = 24;

inline constexpr char kLevelAsInvoker[] = "asInvoker";
inline constexpr char kLevelHighestAvailable[] = "highestAvailable";
inline constexpr char kLevelRequireAdministrator[] = "requireAdministrator";

// --elevate's word (admin, highest) as the level it asks for; empty when it
// is neither.
std::string ElevateLevel(const std::string& word);

// The value of the level attribute of the manifest's requestedExecutionLevel
// element; false when it has none (or the element is cut short).
bool FindExecutionLevel(const Bytes& manifest, std::string* level);

// The manifest with `level` as its requestedExecutionLevel's level, every
// other byte as it was.  BuildError when it has no such attribute.
Bytes WithExecutionLevel(const Bytes& manifest, const std::string& level);

}  // namespace ondrix
