#include "core/api/agent/tool/tool.h"

#include "chat/agents/support/agent_host.h"
#include "chat/agents/coder/graph.h"
#include "util/record_io.h"

namespace kemor::core::api::agent::tool {

using definition::Json;

base::Result<definition::AgentStepConfirmResult> ApproveToolCallHandler(rpc::HandlerContext& hc,
                                                                        definition::ToolConfirmRequest& p) {
  definition::AgentStepConfirmResult r;
  r.requestId = p.requestId;
  auto s = ::kemor::chat::agents::support::ConfirmToolCall(hc.Ctx(), p);
  r.successful = s.has_value();
  if (!s) {
    hc.GetLogger().Errorf("Failed to resume agent: {}", s.error());
    r.errorMessage = s.error().String();
  }
  return r;
}

base::Result<rpc::EmptyResponse> ReceiveToolResultHandler(rpc::HandlerContext& hc,
                                                          ide::common::ToolInvokeResponse& p) {
  hc.GetLogger().Debugf("[agent][stepProcessConfirm] params.base={}", Json(p).dump());
  if (auto s = ide::common::ReceiveToolResponse(hc.Ctx(), p); !s) {
    hc.GetLogger().Errorf("Failed to ReceiveToolResponse: {}", s.error());
    return base::Fail(s.error());
  }
  return rpc::EmptyResponse{};
}

base::Result<AgentToolCallResult> GetToolCallResultsHandler(rpc::HandlerContext&, definition::GetSessionParam& p) {
  auto results = ::kemor::chat::agents::coder::GetToolResultsBySession(p.sessionId);
  if (!results) return base::Fail(results.error());
  return AgentToolCallResult{"", true, std::move(*results)};
}

void InitHandlers() {
  rpc::RegisterTypedHandler<definition::ToolConfirmRequest, definition::AgentStepConfirmResult>(
      "tool/call/approve", ApproveToolCallHandler);
  rpc::RegisterTypedHandler<ide::common::ToolInvokeResponse, rpc::EmptyResponse>("tool/invokeResult",
                                                                                     ReceiveToolResultHandler);
  rpc::RegisterTypedHandler<definition::GetSessionParam, AgentToolCallResult>("tool/call/results",
                                                                              GetToolCallResultsHandler);
}

// JSON of the records with field lists.
KEMOR_RECORD_JSON(AgentToolCallResult)

}  // namespace kemor::core::api::agent::tool
