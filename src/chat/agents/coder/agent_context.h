#pragma once
// The coding agent's context for one turn: the tools of the session's mode in the order the model sees
// them, the model settings, the experts team of mode "experts" and the terminal sandbox switch, carried
// by the request context the graph runs with.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kemor::agent_graph::tool {
class InvokableTool;
}
namespace kemor::definition {
struct AskParams;
}
namespace kemor::chat::agents::tool::codebase {
struct SearchCodebaseConfig;
struct SearchLspConfig;
}  // namespace kemor::chat::agents::tool::codebase
namespace kemor::chat::agents::tool::web {
struct FetchContentConfig;
struct SearchWebConfig;
}  // namespace kemor::chat::agents::tool::web
namespace kemor::chat::agents::tool::skill {
struct SkillToolConfig;
}

namespace kemor::chat::agents::coder {

// Prepares the turn's agent context and returns a context derived from ctx that carries it under
// "key_coder_agent_context" (and, with a workspace folder, the sandbox switch; in mode "experts" the
// leader's inbox manager). configPath is unused: the model turns go to the remote model service. ask may
// be null. Fails with "workspace info not found in context" when ctx holds no workspace; without a
// folder the agent context has no tools.
base::Result<base::Context> InitAgentContext(const base::Context& ctx, const std::string& configPath,
                                             const std::string& sessionId, const std::string& requestId,
                                             const std::string& mode, const std::string& shellType,
                                             const definition::AskParams* ask);

// The rules for single tools. None of them is offered in the plug-in build.
// switch_mode: plan mode on ("agent.plan.mode.enable"), no "plan" slash command in the ask, and the user
// setting planModeRunConfig is not "disableThisAgent".
bool shouldAddSwitchModeTool(const definition::AskParams* ask);
// create_plan: as switch_mode, except that a "plan" slash command offers it.
bool shouldAddCreatePlanTool(const definition::AskParams* ask);
// lsp instead of search_symbol: "coder.agent.lsp.enabled".
bool shouldAddSearchLspTool();
// ask_user_question: "agent.tool.ask.user.question.enable".
bool shouldAddAskUserQuestionTool();

// The constructors of the tools whose packages build them on their own terms. Tests and benchmarks
// replace them; an empty function keeps the package's constructor.
using ToolMade = base::Result<std::shared_ptr<::kemor::agent_graph::tool::InvokableTool>>;
struct CoderToolConstructors {
  std::function<ToolMade(const tool::codebase::SearchCodebaseConfig&)> SearchCodebase;
  std::function<ToolMade(const tool::codebase::SearchCodebaseConfig&)> SearchSymbol;
  std::function<ToolMade(const tool::codebase::SearchLspConfig&)> Lsp;
  std::function<ToolMade(const tool::web::FetchContentConfig&)> FetchContent;
  std::function<ToolMade(const tool::web::SearchWebConfig&)> SearchWeb;
  std::function<ToolMade(const tool::skill::SkillToolConfig&)> Skill;
};
// nullopt restores the packages' constructors.
void SetCoderToolConstructorsForTest(std::optional<CoderToolConstructors> constructors);

}  // namespace kemor::chat::agents::coder
