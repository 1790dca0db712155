#include "chat/agents/tool/codebase/wiki_path.h"

#include "dizuvedu/wiki_path.h"

namespace kemor::chat::agents::tool::codebase {

WikiPathResolverFunc NewWikiPathResolver(std::string defaultProjectPath, std::string callerName) {
  return [defaultProjectPath = std::move(defaultProjectPath), callerName = std::move(callerName)](
             const base::Context& ctx, const std::string& projectPath) {
    return ::kemor::dizuvedu::GetEffectiveWikiWorkspacePath(ctx, projectPath.empty() ? defaultProjectPath : projectPath,
                                                            callerName);
  };
}

}  // namespace kemor::chat::agents::tool::codebase
