#pragma once
// File helpers of the configuration files: whole reads and keeping an unreadable file aside.

#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::config {

// Reads the whole file; the error names the system's reason. NotFound tells a missing file apart.
base::Result<std::string> ReadWholeFile(const std::string& path);
extern const base::Error ErrFileNotFound;

// Moves an unreadable file aside as "<path>.bad-<unix seconds>" (with a counter when taken) and
// returns the new name.
base::Result<std::string> MoveAsideAsBackup(const std::string& path);

}  // namespace kemor::config
