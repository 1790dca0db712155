#pragma once
// The engine's own files: replacing a file in one step (account, settings, info files, caches), and
// owner-only folders and files for what users say and run (conversations, terminal output, images).

#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::util {

// Writes data to a temporary file beside path, flushes it to disk and renames it over path, so that
// readers see the old or the new file whole. The file gets `mode` (owner-only unless told otherwise);
// missing folders are made (0755, less the umask).
base::Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);

// Makes dir and its missing parents owner-only (0700); dir itself is made owner-only when it exists.
base::Status MakePrivateDirs(const std::string& dir);

// Writes data to path (never through a symbolic link), creating it owner-only (0600) and making an
// existing file owner-only too. flags add to the open flags: O_TRUNC to replace, O_APPEND to add.
base::Status WritePrivateFile(const std::string& path, std::string_view data, int flags);

}  // namespace kemor::util
