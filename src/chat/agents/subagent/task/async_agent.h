#pragma once
// Background sub-agents of experts mode: a prepared sub-agent is recorded in the tracker, gets its output
// file, runs in a task of its own, and at its end updates the tracker, writes its result, posts a notice
// to the leader's inbox, calls the tool executor's completion callback and sends its usage report.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "chat/agents/prebuild/common/agent.h"
#include "chat/agents/subagent/task/processor.h"
#include "chat/agents/support/tool_callback.h"

namespace kemor::definition {
struct AskParams;
}
namespace kemor::chat::experts::messaging {
struct InboxManager;
}

namespace kemor::chat::agents::subagent::task {

class AgentOutputWriter;

// What the background run reads of the Agent tool's request.
struct AsyncAgentRequest {
  std::string ToolCallId;
  std::string SubagentType;
  std::string Prompt;
  std::string Role;
  std::string Name;
  std::vector<std::string> TaskIds;
  support::AsyncDoneCallback AsyncDoneCallback;  // may be empty
};

// The launch answer; the Agent tool's response is made from it (Status "Spawned").
struct AsyncAgentLaunch {
  std::string ParentToolCallId;
  std::string SubSessionId;
  std::string SubRequestId;
  std::string Status;
  std::string AgentId;
  std::string AgentName;
  std::string AgentRole;
  std::string OutputFile;  // empty without an output file
};

inline constexpr const char* kAsyncAgentStatusSpawned = "Spawned";

// A sub-agent prepared as for a foreground run.
struct AsyncAgentRun {
  ::kemor::chat::agents::prebuild::common::Agent Agent;
  TaskAgentInputs Inputs;
  std::shared_ptr<TaskAgentProcessorBuilder> ProcessorBuilder;
  std::shared_ptr<definition::AskParams> SubAsk;
  std::string DisplayName;
  std::string SessionId;
  std::string RequestId;
  std::string SessionType;
  std::string ModelTaskId;
  std::string LeaderSessionId;
  std::string LeaderRequestId;
};

// Registers the member, prepares its output file when the leader's context holds the experts inbox
// manager, starts the run in a new task and returns at once. The run uses subCtx.
AsyncAgentLaunch startAsyncAgent(const base::Context& leaderCtx, const base::Context& subCtx, AsyncAgentRun run,
                                 AsyncAgentRequest request);

// The body of the background task (exposed for the tests that run it in place).
void runInBackground(const base::Context& subCtx, AsyncAgentRun run, AsyncAgentRequest request,
                     std::shared_ptr<AgentOutputWriter> writer,
                     std::shared_ptr<::kemor::chat::experts::messaging::InboxManager> inbox, std::string outputPath);

// The result section of the output file; nothing without a writer.
void writeAsyncOutput(const ::kemor::agent_graph::graph::StatePtr& graphOutput, const std::optional<base::Error>& runErr,
                      const TaskAgentProcessorBuilder& processorBuilder, AgentOutputWriter* writer,
                      const std::string& requestId);

// The completion notice for the leader; nothing without an inbox manager.
void notifyLeader(const ::kemor::chat::experts::messaging::InboxManager* inbox, const std::string& displayName,
                  const std::string& sessionId, const std::string& outputPath,
                  const std::optional<base::Error>& runErr, const std::string& leaderSessionId,
                  const std::vector<std::string>& taskIds);

// The notice's text (without posting it).
std::string BuildLeaderNotice(const std::string& displayName, const std::string& sessionId,
                              const std::string& outputPath, const std::optional<base::Error>& runErr,
                              const std::string& leaderSessionId, const std::vector<std::string>& taskIds);

}  // namespace kemor::chat::agents::subagent::task
