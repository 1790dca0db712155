#pragma once
// The machine, editor and feature facts that the coding agent's prompts show.
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"

namespace kemor::core::transport::handler::rpc::standin {
class ProjectFileIndex;
}

namespace kemor::chat::agents::coder::prompt {

inline constexpr const char* kEvaluationTodoPrompt =
    "IMPORTANT: Always use the add_tasks and update_tasks tools to plan and track tasks throughout the conversation.";

struct HostEnvironment {
  std::string OsInfo;     // the lower-case system name
  std::string OsVersion;  // the system name, a blank and its version
  std::string IdeInfo;    // the editor's platform, a blank and its version; empty without an editor
};
HostEnvironment ReadHostEnvironment(const base::Context& ctx);

// The languages of at least a fifth of the project's files; none without an index.
std::vector<std::string> WorkspaceLanguages(
    const std::shared_ptr<::kemor::core::transport::handler::rpc::standin::ProjectFileIndex>& fileIndex);

// Whether the lsp tool is offered: never in the plug-in build form, else flag "coder.agent.lsp.enabled".
bool LspToolEnabled();

}  // namespace kemor::chat::agents::coder::prompt
