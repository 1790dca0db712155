#pragma once
// The wiki keys of a project as the codebase tools read them. Least form of the wiki service: branch reuse
// is not built, so the effective key is the project's own.
#include <any>
#include <map>
#include <string>

#include "base/context.h"

namespace kemor::dizuvedu {

// The project path, "#wiki#", its current branch, "#wiki#" and the wiki language joined; empty (after
// logging "Failed to get workspace branch %s: %v") when the branch can't be read.
std::string GetWikiWorkspacePath(const std::string& projectPath);

// The wiki key of the project for the named caller: the key of a reused branch wiki where branch reuse
// applies, else GetWikiWorkspacePath; empty when that is empty.
std::string GetEffectiveWikiWorkspacePath(const base::Context& ctx, const std::string& projectPath,
                                          const std::string& callerName);

// The catalogue text of the project's wiki for the chat prompt; empty until the wiki pipeline lands.
std::string FetchProjectWikiListPrompt(const base::Context& ctx, const std::map<std::string, std::any>& inputs,
                                       const std::string& wikiKey);

}  // namespace kemor::dizuvedu
