#pragma once
// The "interactive_agent" graph: model turns and tool turns in a loop, with a token check before every
// model turn, consent for risky calls, a model-call limit that pauses for the user, recovery from an input
// over the token limit, a pause after retryable model errors, and an agent team member's inbox.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "agent-graph/llms/llms.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/prebuild/common/agent.h"
#include "chat/agents/support/llm_streamer.h"

namespace kemor::agent_graph::tool {
class BaseTool;
}
namespace kemor::agent_graph::graph {
class Graph;
}
namespace kemor::agent_manager::executor {
class DataProcessorBuilder;
}
namespace kemor::chat::experts::messaging {
struct InboxManager;
}

namespace kemor::chat::agents::prebuild::interactive {

namespace pcommon = ::kemor::chat::agents::prebuild::common;

inline constexpr const char* kGraphName = "interactive_agent";

struct AgentConfig {
  std::string Name;
  std::string Description;
  std::string AgentId;
  std::string TaskId;
  std::string SessionType;
  std::map<std::string, ::kemor::agent_graph::definition::Json> LLMParameters;  // the force-finish turn only
  ::kemor::agent_graph::definition::Message SystemMessage;
  ::kemor::agent_graph::definition::Message UserMessage;
  int64_t MaxLLMCallCount = 0;  // <= 0: no limit
  std::vector<std::shared_ptr<::kemor::agent_graph::tool::BaseTool>> Tools;
  std::vector<::kemor::agent_graph::llms::Tool> McpTools;
  pcommon::ForceFinishCheckFunc ForceFinishCheckFunc;
  std::string ForceFinishPrompt;
  std::shared_ptr<::kemor::agent_manager::executor::DataProcessorBuilder> ProcessorBuilder;
  pcommon::StatePostHandler FinishNodeStatePostHandler;
  bool StoreMessage = false;
  bool NeedManualConfirm = false;
  support::ContentFilterBuilder ContentFilterBuilder;
  std::shared_ptr<::kemor::chat::experts::messaging::InboxManager> InboxManager;
  std::string InboxName;
  int64_t WaitInboxTimeoutMs = 0;
  std::vector<::kemor::agent_graph::definition::MessagePtr> HistoryMessages;
};

// A new graph and executor for one agent. The caller's data processor makes a BaseAgentState with a
// (token-limited) transcript, runtime meta with the ids, and the inputs "key_chat_ask_params" and
// "agent_state_in_chan". "config is nil" for a null config.
base::Result<std::shared_ptr<pcommon::Agent>> NewAgent(const base::Context& ctx, std::shared_ptr<AgentConfig> config);

// The graph of one agent (NewAgent compiles it into the agent's executor); config must not be null.
std::shared_ptr<::kemor::agent_graph::graph::Graph> NewAgentGraph(const std::shared_ptr<AgentConfig>& config);

// Whether the newest assistant message with tool calls called "SendMessage".
bool lastToolWasSendMessage(const std::vector<::kemor::agent_graph::definition::MessagePtr>& messages);

}  // namespace kemor::chat::agents::prebuild::interactive
