#include "dizuvedu/wiki_path.h"

#include "common/logging/logging.h"
#include "config/user_config.h"
#include "core/transport/handler/rpc/standin_deps.h"
#include "definition/wiki_records.h"

namespace kemor::dizuvedu {

std::string GetWikiWorkspacePath(const std::string& projectPath) {
  auto branch = core::transport::handler::rpc::standin::GetWorkspaceBranch(projectPath);
  if (!branch) {
    common::logging::Warnf("Failed to get workspace branch {}: {}", projectPath, branch.error());
    return "";
  }
  const auto settings = config::UserConfig();
  const std::string language = settings ? settings->GetConfig().PreferredLanguage : "";
  return definition::GetWikiWorkspacePath(projectPath, *branch, language);
}

std::string GetEffectiveWikiWorkspacePath(const base::Context&, const std::string& projectPath, const std::string&) {
  return GetWikiWorkspacePath(projectPath);
}

std::string FetchProjectWikiListPrompt(const base::Context&, const std::map<std::string, std::any>&,
                                       const std::string&) {
  return {};
}

}  // namespace kemor::dizuvedu
