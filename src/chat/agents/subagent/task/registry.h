#pragma once
// The sub-agent kinds the Agent tool can launch: six built-in kinds, registered once at start, and the
// custom kinds of each chat session, registered per turn and dropped when the turn's chain ends. Types
// are looked up without regard to letter case.
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/prebuild/common/agent_state.h"
#include "chat/agents/support/llm_streamer.h"

namespace kemor::agent_graph::tool {
class BaseTool;
}
namespace kemor::definition {
struct AskParams;
}
namespace kemor::chat::agents::tool::agent {
struct AgentToolRequest;
}

namespace kemor::chat::agents::subagent::task {

using KitMessage = ::kemor::agent_graph::definition::Message;
using KitJson = ::kemor::agent_graph::definition::Json;
using ToolList = std::vector<std::shared_ptr<::kemor::agent_graph::tool::BaseTool>>;
using AgentToolRequest = ::kemor::chat::agents::tool::agent::AgentToolRequest;

// (context, leader session id, leader request id, the sub-agent's ask) -> its tools.
using ToolsInitializer = std::function<base::Result<ToolList>(const base::Context&, const std::string&,
                                                              const std::string&, const definition::AskParams&)>;
// (context, the tool call, the sub-agent's ask, the leader's ask) -> the message. The leader's ask may be
// null.
using SystemPromptBuilder = std::function<base::Result<KitMessage>(
    const base::Context&, const AgentToolRequest&, const definition::AskParams&, const definition::AskParams*)>;
using UserPromptBuilder = SystemPromptBuilder;
// (context, the leader's ask, may be null) -> whether the kind is offered.
using EnableChecker = std::function<bool(const base::Context&, const definition::AskParams*)>;

struct SubAgentSpec {
  std::string Type;  // what the model passes as subagent_type
  std::string Name;  // the agent instance's name in a run
  std::string Description;
  std::string Instructions;  // empty for Coding and custom kinds
  std::string TaskId;        // the model-service task of its requests
  ToolsInitializer InitTools;
  std::vector<std::string> Skills;
  std::vector<std::string> MCPServers;
  SystemPromptBuilder BuildSystemPrompt;
  UserPromptBuilder BuildUserPrompt;
  EnableChecker IsEnabled;  // none: always offered
  bool IsCustom = false;
  std::map<std::string, KitJson> LLMParameters;
  ::kemor::chat::agents::prebuild::common::StatePostHandler FinishNodeStatePostHandler;
  support::ContentFilterBuilder ContentFilterBuilder;

  bool Enabled(const base::Context& ctx, const definition::AskParams* ask) const;
};

// Keys are the lower-cased types.
class SubAgentRegistry {
 public:
  // A later kind of the same key replaces the earlier one.
  void Register(const SubAgentSpec& kind);
  bool Get(const std::string& type, SubAgentSpec& out) const;
  // The keys, built-in kinds first in their registration order, then others in registration order.
  std::vector<std::string> List() const;
  // The enabled kinds, in List order. The enable checks run under the read lock: they must not register.
  std::vector<SubAgentSpec> GetEnabledSpecs(const base::Context& ctx, const definition::AskParams* ask) const;
  // Copies of the kinds, in List order.
  std::vector<SubAgentSpec> Specs() const;

 private:
  void registerLocked(const SubAgentSpec& kind);

  mutable std::shared_mutex mu_;
  std::map<std::string, SubAgentSpec> specs_;
  std::vector<std::string> order_;  // keys in first-registration order
};

class SessionRegistryManager {
 public:
  // The session's registry, created on first use; an empty id gives a fresh registry that is not kept.
  std::shared_ptr<SubAgentRegistry> GetOrCreateRegistry(const std::string& sessionId);
  void ClearRegistry(const std::string& sessionId);
  size_t Size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<SubAgentRegistry>> registries_;
};

// The built-in kinds, registered on first use (the agents module's start-up makes that happen at once).
SubAgentRegistry& builtinRegistry();
SessionRegistryManager& sessionRegistryManager();

// A snapshot: the built-in entries, then the session's, a session entry replacing a built-in of its key.
std::shared_ptr<SubAgentRegistry> GetCombinedRegistry(const std::string& sessionId);
void RegisterCustomAgent(const std::string& sessionId, const SubAgentSpec& kind);
void CleanupSessionRegistry(const std::string& sessionId);
// The session's registry first (created when missing, as with any session id), then the built-ins.
bool GetSubAgentSpec(const std::string& sessionId, const std::string& type, SubAgentSpec& out);

// The built-in kinds in registration order: Coding, Browser, CodeReview, Verify, Research, Search.
std::vector<SubAgentSpec> BuiltinSubAgentSpecs();

// The enable checks of the built-in kinds.
bool CodingAgentEnabled(const base::Context& ctx, const definition::AskParams* ask);
bool ResearchAgentEnabled(const base::Context& ctx, const definition::AskParams* ask);
bool VerifyAgentEnabled(const base::Context& ctx, const definition::AskParams* ask);
bool CodeReviewAgentEnabled(const base::Context& ctx, const definition::AskParams* ask);
bool BrowserUseAgentEnabled(const base::Context& ctx, const definition::AskParams* ask);
bool SearchAgentEnabled(const base::Context& ctx, const definition::AskParams* ask);

// Start-up of the package: fills the built-in registry.
void InitSubAgentRegistries();

}  // namespace kemor::chat::agents::subagent::task
