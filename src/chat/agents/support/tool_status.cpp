#include "chat/agents/support/tool_status.h"

#include "agent-graph/definition/tool.h"
#include "agent-graph/llms/llms.h"
#include "base/clock.h"
#include "chat/agents/support/tool_sync.h"
#include "chat/agents/tool/mcp/names.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "util/process_values.h"

namespace kemor::chat::agents::support {

namespace {
namespace log = ::kemor::common::logging;
namespace mcp = ::kemor::chat::agents::tool::mcp;
using Json = ::kemor::agent_graph::definition::Json;
constexpr const char* kExplanationPlaceholder =
    "One sentence explain why this tool is being used, and how it contributes to the goal.";
}  // namespace

ToolCallSyncRequest DefaultToolCallbackHandler::OnFinish(const KitToolCall& call, const ToolCallResult& result) {
  return syncToolResultToClient(CtxForClient, SessionId, RequestId, result, call);
}

ToolCallSyncRequest DefaultToolCallbackHandler::OnStatusChange(const KitToolCall& call, const std::string& status) {
  return SyncToolParamsToClient(CtxForClient, SessionId, RequestId, status, call);
}

void DefaultToolCallbackHandler::PushPendingStatus(const KitToolCall& call) {
  (void)SyncToolParamsToClient(CtxForClient, SessionId, RequestId, coder::common::ToolCallStatusPending, call);
}

void DefaultToolCallbackHandler::PushRunningStatus(const KitToolCall& call) {
  (void)SyncToolParamsToClient(CtxForClient, SessionId, RequestId, coder::common::ToolCallStatusRunning, call);
}

void ReportAgentActionState(const std::string& sessionId, const std::string& requestId, const std::string& action,
                            int64_t code, const std::string& reason) {
  if (sessionId.empty() || requestId.empty()) return;
  core::telemetry::EventData d{{"session_id", sessionId}, {"request_id", requestId}, {"request_set_id", requestId},
                               {"chat_record_id", requestId}, {"action", action}, {"code", std::to_string(code)},
                               {"reason", reason}};
  core::stable::GoSafe(base::Background(), [requestId, d = std::move(d)]() mutable {
    core::telemetry::Report("agent-action-state", requestId, std::move(d));
  }, core::stable::SceneAgentChat);
}

std::string FormatToolName(const std::string& name, const std::string& arguments) {
  if (name == mcp::kCallMcpToolName) {
    const auto legacy = mcp::FormatCallMcpToolAsLegacyName(arguments);
    if (legacy != mcp::kCallMcpToolName) return FormatToolName(legacy, "");
    return "MCP#CallMcpTool";
  }
  if (!name.starts_with("mcp_")) return name;
  auto st = mcp::ParseServerAndToolName(name);
  if (!st) return "MCP#mcp#" + name;
  return "MCP#" + st->first + "#" + st->second;
}

std::string GetToolExplanation(const std::string& arguments) {
  std::string explanation;
  try {
    auto j = Json::parse(arguments);
    if (j.is_object() && j.contains("explanation") && j["explanation"].is_string()) {
      explanation = j["explanation"].get<std::string>();
    }
  } catch (const std::exception& e) {
    log::FromContext(base::Background()).Errorf("getToolExplanation err, arguments: {}, error: {}", arguments, e.what());
    return "";
  }
  if (explanation.starts_with(kExplanationPlaceholder)) return "";
  return explanation;
}

bool IsPreviewEnable(const base::Context&) { return ::kemor::util::process::BuildFormType == "ide"; }

base::Result<int64_t> GetToolsToken(const std::vector<::kemor::agent_graph::definition::ToolInfo>& tools) {
  if (tools.empty()) return 0;
  try {
    agent_graph::definition::Json j = agent_graph::definition::Json::array();
    for (const auto& t : tools) j.push_back(t);
    return static_cast<int64_t>(j.dump().size() / 4);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(std::string("error marshaling messages: ") + e.what()));
  }
}

base::Result<int64_t> GetModelToolsToken(const std::vector<::kemor::agent_graph::llms::Tool>& tools) {
  if (tools.empty()) return 0;
  try {
    const nlohmann::ordered_json j = tools;
    return static_cast<int64_t>(j.dump().size() / 4);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(std::string("error marshaling messages: ") + e.what()));
  }
}

}  // namespace kemor::chat::agents::support
