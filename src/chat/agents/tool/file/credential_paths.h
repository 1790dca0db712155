#pragma once
// The one checker of what the file tools may read. Two rules, applied by every tool that reads, lists or
// searches files:
//  - the user's credential stores are never read, whatever link leads there: ~/.ssh, ~/.gnupg, ~/.aws, ~/.kube,
//    ~/.docker/config.json, ~/.netrc, ~/.git-credentials and ~/.config/gcloud;
//  - only regular files are opened for reading: a FIFO, socket or device could block the turn or never end.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::file {

// True when path (its links resolved) is one of the stores or lies inside one. homeDir empty: $HOME.
bool IsCredentialStorePath(std::string_view path, const std::string& homeDir = "");

// The refusal (a tool error, "permission denied: <path>") when a file tool may not read path: a credential store,
// or an existing entry that is neither a regular file nor a folder. Nothing for a path that does not exist: the
// read itself reports that.
std::optional<base::Error> RefuseToolRead(const std::string& path);

// Opens path for reading under the rules above, without blocking on a FIFO swapped in after a check: the
// descriptor (close-on-exec, blocking reads) of a regular file, or the refusal / open error.
base::Result<int> OpenToolFile(const std::string& path);

}  // namespace kemor::chat::agents::tool::file
