#pragma once
// The wiki key the codebase tools search under for a project.
#include <functional>
#include <string>

#include "base/context.h"

namespace kemor::chat::agents::tool::codebase {

// (request context, project path) -> the effective wiki key of that project; empty when it has none.
using WikiPathResolverFunc = std::function<std::string(const base::Context& ctx, const std::string& projectPath)>;

// A resolver over the wiki service's effective key, for callerName; an empty project path resolves
// defaultProjectPath.
WikiPathResolverFunc NewWikiPathResolver(std::string defaultProjectPath, std::string callerName);

}  // namespace kemor::chat::agents::tool::codebase
