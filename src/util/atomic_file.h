#pragma once
// Replacing a file in one step: the engine's own files (account, settings, info files, caches).

#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::util {

// Writes data to a temporary file beside path, flushes it to disk and renames it over path, so that
// readers see the old or the new file whole. The file gets `mode` (owner-only unless told otherwise);
// missing folders are made (0755, less the umask).
base::Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);

}  // namespace kemor::util
