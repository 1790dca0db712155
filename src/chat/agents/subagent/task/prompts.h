#pragma once
// The first two messages of every sub-agent kind: a system message (rendered from a template, a fixed
// text, or the search sub-agent's prompt) and a user message that describes the environment, the
// workspace and the task.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chat/agents/subagent/task/registry.h"
#include "definition/records.h"

namespace kemor::core::transport::handler::rpc::standin {
class ProjectFileIndex;
}
namespace kemor::definition {
struct CustomContextProviderExtra;
}

namespace kemor::chat::agents::subagent::task {

struct promptContext {
  std::string ProjectPath;
  std::vector<std::string> WorkspaceLanguages;
  std::string PreferredLanguage;
  std::string OsInfo;
  std::string OsVersion;
  std::string Shell;
  std::string IdeInfo;
  std::vector<definition::CustomContextProviderExtra> ContextProviderExtras;
  std::shared_ptr<::kemor::core::transport::handler::rpc::standin::ProjectFileIndex> FileIndexer;
};

promptContext getPromptContext(const base::Context& ctx, const definition::AskParams& ask);

base::Result<KitMessage> BuildCodingSystemPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                 const definition::AskParams& subAsk, const definition::AskParams* leaderAsk);
base::Result<KitMessage> BuildCodeReviewSystemPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                     const definition::AskParams& subAsk,
                                                     const definition::AskParams* leaderAsk);
base::Result<KitMessage> BuildBrowserUseSystemPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                     const definition::AskParams& subAsk,
                                                     const definition::AskParams* leaderAsk);
base::Result<KitMessage> BuildVerifySystemPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                 const definition::AskParams& subAsk, const definition::AskParams* leaderAsk);
base::Result<KitMessage> BuildResearchSystemPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                   const definition::AskParams& subAsk, const definition::AskParams* leaderAsk);
base::Result<KitMessage> BuildSearchAgentSystemPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                      const definition::AskParams& subAsk,
                                                      const definition::AskParams* leaderAsk);

base::Result<KitMessage> BuildCommonSubAgentUserPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                       const definition::AskParams& subAsk,
                                                       const definition::AskParams* leaderAsk);
base::Result<KitMessage> BuildBrowserUseUserPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                   const definition::AskParams& subAsk, const definition::AskParams* leaderAsk);
base::Result<KitMessage> BuildVerifyUserPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                               const definition::AskParams& subAsk, const definition::AskParams* leaderAsk);
base::Result<KitMessage> BuildCommonSubAgentUserPromptWithoutTree(const base::Context& ctx, const AgentToolRequest& req,
                                                                  const definition::AskParams& subAsk,
                                                                  const definition::AskParams* leaderAsk);
// The search task (with what the leader already read) as the query of the common prompt without trees.
base::Result<KitMessage> BuildSearchAgentUserPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                    const definition::AskParams& subAsk,
                                                    const definition::AskParams* leaderAsk);

// The user message's text; queryOverride replaces the ask's own text when not null.
std::string buildCommonSubAgentUserPromptInternal(const base::Context& ctx, const definition::AskParams& subAsk,
                                                  bool withTree, const std::string* queryOverride);

// The trees of the folders with a URI, each "[<uri>]\n<tree>", joined by line feeds and trimmed. The
// folders share 3000 tokens by weight (directories + 2 × indexed files), each at least 100 and at most
// the per-folder cap; a folder of weight 0 or whose tree is empty or "." is left out.
std::string BuildSubAgentWorkspaceTrees(const std::vector<definition::WorkspaceFolder>& folders);

// The project rules of a Coding member's first message: the ask's rule context when its extra holds one,
// else the workspace's always-on and model-decision rules and its agents file. Empty when there are none
// or rendering fails.
std::string loadAndRenderRulesForSubAgent(const base::Context& ctx, const definition::AskParams& subAsk,
                                          const std::string& workspacePath);

// The browser tool section for the tool names (empty for none) placed into the fixed Browser prompt.
std::string BrowserUseSystemPromptText(const std::vector<std::string>& toolNames);

}  // namespace kemor::chat::agents::subagent::task
