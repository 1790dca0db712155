#pragma once
// The Agent tool: the coding agent's entry into the sub-agents. Built once per chat turn; its description
// and its subagent_type enum list the kinds enabled for the turn's ask (built-ins first, then custom kinds,
// each group sorted by type). A call runs the chosen kind through TaskAgent.
#include <memory>
#include <string>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/subagent/task/agent.h"

namespace kemor::agent_graph::definition {
struct Schema;
}

namespace kemor::chat::agents::subagent::task {

namespace kit = ::kemor::agent_graph::tool;

// ask may be null. Fails with "no enabled subagent found, task tool cannot be created" when no kind is
// enabled for the ask.
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskTool(const base::Context& ctx,
                                                              std::shared_ptr<const definition::AskParams> ask,
                                                              const std::string& workspacePath);

// The model-call limit of one sub-agent run: "agent.sub.max.llm.call.count" (default 50), doubled in
// experts mode; 50 when that gives 0 or less.
int64_t SubAgentMaxLLMCallCount(bool experts);

// The description from a template with two "%s" (agent list, instructions section); "%%" prints "%".
std::string buildTaskToolDescription(const base::Context& ctx, const definition::AskParams* ask,
                                     const std::string& descTemplate);
std::shared_ptr<::kemor::agent_graph::definition::Schema> buildTaskToolParams(const base::Context& ctx,
                                                                              const definition::AskParams* ask);
std::shared_ptr<::kemor::agent_graph::definition::Schema> buildExpertsTaskToolParams(const base::Context& ctx,
                                                                                     const definition::AskParams* ask);

// The handler's steps of one call, bound into the tool by NewTaskTool.
class taskToolHandler {
 public:
  explicit taskToolHandler(std::shared_ptr<TaskAgent> agent) : agent_(std::move(agent)) {}
  // Lenient decoding; the extra values "tool_call_id" and "asyncDoneCallback" fill their fields.
  base::Result<std::shared_ptr<AgentToolRequest>> parseInput(const base::Context& ctx,
                                                            const std::shared_ptr<kit::ToolInput>& input) const;
  TaskAgentReply run(const base::Context& ctx, const std::shared_ptr<AgentToolRequest>& request) const;
  // The answer (LLMContent, else Content) of a foreground run.
  static base::Result<std::shared_ptr<kit::ToolOutput>> convertOutput(const base::Context& ctx, const std::any& response);
  // The launch lines of a background run.
  static base::Result<std::shared_ptr<kit::ToolOutput>> convertExpertsOutput(const base::Context& ctx,
                                                                             const std::any& response);

 private:
  std::shared_ptr<TaskAgent> agent_;
};

}  // namespace kemor::chat::agents::subagent::task
