#pragma once

#include <cstdint>

#include "kestrova/Version.h"

namespace kestrova {

// The running program's version as the two words the version check compares.
inline constexpr uint32_t kOwnVersionMostSignificant = kVersionMajor << 16 | kVersionMinor;
inline constexpr uint32_t kOwnVersionLeastSignificant = kVersionPatch << 16 | kVersionBuild;

}  // namespace kestrova
