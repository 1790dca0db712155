#pragma once
// File helpers of the configuration files: atomic replacement and keeping an unreadable file aside.

#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::config {

// Writes data to a temporary file beside path, flushes it to disk and renames it over path, so that
// readers see the old or the new file whole. The file gets `mode`; missing folders are made (0755).
base::Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);

// Reads the whole file; the error names the system's reason. NotFound tells a missing file apart.
base::Result<std::string> ReadWholeFile(const std::string& path);
extern const base::Error ErrFileNotFound;

// Moves an unreadable file aside as "<path>.bad-<unix seconds>" (with a counter when taken) and
// returns the new name.
base::Result<std::string> MoveAsideAsBackup(const std::string& path);

}  // namespace kemor::config
