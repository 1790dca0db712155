#pragma once
// One call of the Agent tool turned into a running sub-agent: its own ask, chat session and record,
// tools, prompts and interactive agent graph. Outside experts mode the run ends before Run returns and
// its last answer is the response; in experts mode it continues in the background ("Spawned").
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "chat/agents/tool/agent/agent_request.h"
#include "chat/agents/tool/agent/agent_response.h"

namespace kemor::definition {
struct AskParams;
}
namespace kemor::agent_graph::graph {
class State;
using StatePtr = std::shared_ptr<State>;
}  // namespace kemor::agent_graph::graph

namespace kemor::chat::agents::subagent::task {

using AgentToolRequest = ::kemor::chat::agents::tool::agent::AgentToolRequest;
using AgentToolResponse = ::kemor::chat::agents::tool::agent::AgentToolResponse;

struct TaskAgentConfig {
  std::shared_ptr<const definition::AskParams> AskParams;  // the leader's ask
  std::string WorkspacePath;
  int64_t MaxLLMCallCount = 0;
};

// The response, the error, or both (a run that ended "Error" keeps its response).
using TaskAgentReply = ::kemor::agent_graph::tool::Reply<AgentToolResponse>;

class TaskAgent {
 public:
  explicit TaskAgent(TaskAgentConfig config) : config_(std::move(config)) {}
  // Called in the task of the tool call.
  TaskAgentReply Run(const base::Context& ctx, const AgentToolRequest& request) const;
  const TaskAgentConfig& Config() const { return config_; }

 private:
  TaskAgentConfig config_;
};

struct SubAgentSpec;

// The response of a finished graph: the last message of an agent state's transcript as Content, its
// runtime summary as LLMContent; both empty for any other output.
AgentToolResponse extractResponse(const ::kemor::agent_graph::graph::StatePtr& output, const AgentToolRequest& request,
                                  const std::string& sessionId, const std::string& requestId);
// The user message with the skills/MCP reminder and, in experts mode, the rules and memory texts in front.
::kemor::agent_graph::definition::Message appendUserMessageBlocks(
    const base::Context& ctx, const SubAgentSpec& kind, const AgentToolRequest& request,
    const definition::AskParams& subAsk, const definition::AskParams& leaderAsk, const std::string& workspacePath,
    ::kemor::agent_graph::definition::Message userMessage);
// The memory section of an experts member; empty without a signed-in user or a query.
std::string getMemoryPrompt(const base::Context& ctx, const AgentToolRequest& request, const definition::AskParams& subAsk,
                            const std::string& workspacePath);
// In debug evaluation runs, the Coding kind's model from SUBAGENT_CODING_EVALUATION_MODEL.
void applyEvaluationModelForSubAgent(definition::AskParams& subAsk, const std::string& subagentType);

// The session type of a sub-agent: "agent_sub_custom" for custom kinds, else "agent_sub_<type in lower case>".
std::string SubAgentSessionType(const std::string& specType, bool isCustom);
// The model task id: the kind's TaskId when set, without a custom model and outside experts mode; else "common".
std::string SubAgentModelTaskId(const std::string& specTaskId, bool hasCustomModel, bool experts);

}  // namespace kemor::chat::agents::subagent::task
