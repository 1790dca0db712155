#pragma once
// Checks of the file an agent's edit tool names: the path is repaired against the project folders
// (placeholder prefixes, template braces, a missing leading slash, a drive letter's case, a path relative
// to the wrong folder) and then must lie in the design document (design-mode quests), inside a project
// folder or a whitelisted folder (unless the user allows edits everywhere), outside the blacklist, and
// where the file can be created. Refusals are texts for the model, asking it to retry.

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::chat::tools {

// The repaired path; with a refusal the error is its text (the path still returned), after an
// unexpected failure the path is empty.
std::pair<std::string, base::Status> CheckPath(const std::string& path, const base::Context& ctx,
                                               const std::string& requestId, const std::string& sessionId);
// The path repaired against the project folders (in order); never fails.
std::string fixPath(const std::string& path, const std::vector<std::string>& folders);
// The plans folder or a ".kemor" commands, skills or agents folder, judged on the cleaned path with its
// links resolved and whole path components.
bool isEditWhitelistDirectory(const std::string& path);
// The blacklist of "tool.file.blacklist" on the running system; a value that names no list for it takes
// the system's built-in list.
bool IsEditBlacklisted(const std::string& path, const std::string& blacklist);

}  // namespace kemor::chat::tools
