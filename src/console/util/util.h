#pragma once
// Small helpers of the console: the user's configuration folder, ids and the process's CPU time.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "util/uuid.h"

namespace kemor::console::util {

// $XDG_CONFIG_HOME, else $HOME/.config; an error when neither is set.
base::Result<std::string> UserConfigDir();

// A random (version 4) UUID in its 36-character form.
using kemor::util::NewUUID;

// User plus system CPU time of the whole process in nanoseconds; 0 when the system refuses.
int64_t getCPUTime();

}  // namespace kemor::console::util
