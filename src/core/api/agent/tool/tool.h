#pragma once
// The tool-call methods: the user's consent to a waiting tool call, the result of a tool the editor ran,
// and the tool results stored for a session.
#include <string>
#include <vector>

#include "chat/agents/coder/common/tool_call_sync.h"
#include "core/transport/handler/rpc/typed.h"
#include "ide/common/invoke_tool.h"
#include "definition/chat_ask_records.h"

namespace kemor::core::api::agent::tool {

namespace rpc = core::transport::handler::rpc;

struct AgentToolCallResult {
  std::string errorMessage;
  bool successful = false;
  std::vector<::kemor::chat::agents::coder::common::ToolCallSyncRequest> toolResults;
  KEMOR_FIELDS(io("errorMessage", s.errorMessage); io("successful", s.successful); io("toolResults", s.toolResults);)
};
KEMOR_RECORD(AgentToolCallResult);

// Registers the three methods, once at start-up.
void InitHandlers();

base::Result<definition::AgentStepConfirmResult> ApproveToolCallHandler(rpc::HandlerContext& hc,
                                                                        definition::ToolConfirmRequest& p);
base::Result<rpc::EmptyResponse> ReceiveToolResultHandler(rpc::HandlerContext& hc,
                                                          ide::common::ToolInvokeResponse& p);
base::Result<AgentToolCallResult> GetToolCallResultsHandler(rpc::HandlerContext& hc, definition::GetSessionParam& p);

}  // namespace kemor::core::api::agent::tool
