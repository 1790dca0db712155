#pragma once
// The engine's tool callback handler (pushes each call's state and result to the editor client) and the
// small helpers agents use around tool calls.
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "chat/agents/support/tool_callback.h"

namespace kemor::agent_graph::definition {
struct ToolInfo;
}

namespace kemor::agent_graph::llms {
struct Tool;
}  // namespace kemor::agent_graph::llms

namespace kemor::chat::agents::support {

// Keeps no state of its own: any call task may use it.
struct DefaultToolCallbackHandler : ToolCallbackHandler {
  DefaultToolCallbackHandler(std::string sessionId, std::string requestId, base::Context ctxForClient)
      : SessionId(std::move(sessionId)), RequestId(std::move(requestId)), CtxForClient(std::move(ctxForClient)) {}

  ToolCallSyncRequest OnFinish(const KitToolCall& call, const ToolCallResult& result) override;
  ToolCallSyncRequest OnStatusChange(const KitToolCall& call, const std::string& status) override;
  void PushPendingStatus(const KitToolCall& call) override;
  void PushRunningStatus(const KitToolCall& call) override;

  std::string SessionId;
  std::string RequestId;
  base::Context CtxForClient;
};

// "agent-action-state" from a task of its own; nothing without a session or request id.
void ReportAgentActionState(const std::string& sessionId, const std::string& requestId, const std::string& action,
                            int64_t code, const std::string& reason);
// "MCP#<server>#<tool>" for MCP tools, the name itself otherwise.
std::string FormatToolName(const std::string& name, const std::string& arguments);
// The "explanation" argument; empty when it is the schema's placeholder sentence or unreadable.
std::string GetToolExplanation(const std::string& arguments);
bool IsPreviewEnable(const base::Context& ctx);
// Bytes of the tool list as JSON / 4.
base::Result<int64_t> GetToolsToken(const std::vector<::kemor::agent_graph::definition::ToolInfo>& tools);
// The same for the tool list of a model request.
base::Result<int64_t> GetModelToolsToken(const std::vector<::kemor::agent_graph::llms::Tool>& tools);

}  // namespace kemor::chat::agents::support
