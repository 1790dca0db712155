#include "chat/agents/coder/prompt/environment.h"

#include "chat/chains/common/helpers.h"
#include "core/experiment/experimental_center.h"
#include "definition/records.h"
#include "global/global.h"

namespace kemor::chat::agents::coder::prompt {

HostEnvironment ReadHostEnvironment(const base::Context& ctx) {
  const auto os = ::kemor::chat::chains::common::GetOsInfo();
  HostEnvironment env;
  env.OsInfo = os.Info;
  env.OsVersion = os.OsVersion;
  if (const auto* ide = ctx.Value(definition::kContextKeyIdeConfig)) env.IdeInfo = ide->idePlatform + " " + ide->ideVersion;
  return env;
}

std::vector<std::string> WorkspaceLanguages(
    const std::shared_ptr<::kemor::core::transport::handler::rpc::standin::ProjectFileIndex>&) {
  // The index keeps no language statistics yet.
  return {};
}

bool LspToolEnabled() {
  if (::kemor::global::IsBuildForPlugin()) return false;
  return ::kemor::core::experiment::ConfigService().GetBoolConfigWithEnv("coder.agent.lsp.enabled", "client", true);
}

}  // namespace kemor::chat::agents::coder::prompt
