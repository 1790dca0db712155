#include "chat/agents/support/tool_sync.h"

#include <array>
#include <chrono>
#include <functional>
#include <mutex>

#include "agent-graph/definition/message.h"
#include "base/clock.h"
#include "chat/agents/support/client_result.h"
#include "chat/agents/support/edit_sync.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "chat/agents/tool/mcp/names.h"
#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "core/transport/comm_server.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "extension/filter/filter.h"
#include "util/uri/uri.h"

namespace kemor::chat::agents::support {

namespace {

namespace log = ::kemor::common::logging;
namespace mcp = ::kemor::chat::agents::tool::mcp;
namespace kitdef = ::kemor::agent_graph::definition;
using Json = ::kemor::definition::Json;
using definition::JsonMap;

std::string ProjectPathOf(const base::Context& ctx) {
  const auto* w = ctx.Value(definition::kContextKeyWorkspace);
  if (w == nullptr || w->WorkspaceFolders.empty()) return "";
  return ::kemor::util::uri::URIToPath(w->WorkspaceFolders.front().uri);
}

// Saves and patches of one request's records read all its messages and write one: they run one at a
// time per request, so a patch never overwrites a save it read before.
std::mutex& StoreLockOf(const std::string& requestId) {
  static std::array<std::mutex, 64> stripes;
  return stripes[std::hash<std::string>{}(requestId) % stripes.size()];
}

ToolCallSyncRequest BuildRecord(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                                const ToolCallStatus& status, const KitToolCall& call) {
  ToolCallSyncRequest r;
  r.SessionId = sessionId;
  r.RequestId = requestId;
  r.ProjectPath = ProjectPathOf(ctx);
  r.ToolCallId = call.ID;
  r.ToolCallStatus = status;
  r.ToolCallName = call.Function.Name;
  JsonMap params;
  auto parsed = Json::parse(call.Function.Arguments, nullptr, false);
  if (parsed.is_object()) {
    for (auto it = parsed.begin(); it != parsed.end(); ++it) params[it.key()] = it.value();
  } else {
    log::FromContext(ctx).Errorf("requestId={}, toolCallId={}, Error unmarshalling arguments: {}", requestId, call.ID,
                                 "not a JSON object");
  }
  const auto& name = call.Function.Name;
  if (name.starts_with("mcp_") || name == mcp::kCallMcpToolName) {
    params.erase("explanation");
    params.erase("random_string");
    if (name == mcp::kCallMcpToolName) {
      r.ToolCallName = mcp::FormatCallMcpToolAsLegacyName(call.Function.Arguments);
      JsonMap inner;
      auto a = params.find("arguments");
      if (a != params.end() && a->second.is_object()) {
        for (auto it = a->second.begin(); it != a->second.end(); ++it) inner[it.key()] = it.value();
      }
      params = std::move(inner);
    }
  }
  auto ex = call.Extra.find("extra_parameters");
  if (ex != call.Extra.end() && ex->second.is_object()) {
    JsonMap extra;
    for (auto it = ex->second.begin(); it != ex->second.end(); ++it) {
      extra[it.key()] = it.value();
      params[it.key()] = it.value();
    }
    r.ExtraParameters = std::move(extra);
  }
  r.Parameters = std::move(params);
  return r;
}

base::Status Send(const base::Context& ctx, const char* method, const Json& params, std::chrono::seconds limit) {
  return core::transport::SendRequestWithTimeout(ctx, method, params.dump(), nullptr, limit);
}

}  // namespace

void pushMsgToClient(const base::Context& ctx, const std::string& sessionType, const std::string& sessionId,
                     const std::string& requestId, const std::string& content, const std::string& mode) {
  definition::ChatAnswer a;
  a.requestId = requestId;
  a.sessionId = sessionId;
  a.text = content;
  a.isFiltered = ::kemor::extension::filter::GetFilterStatus(requestId) == "filtered";
  a.timestamp = std::chrono::duration_cast<std::chrono::microseconds>(base::Now().time_since_epoch()).count();
  a.extra = {{"sessionType", sessionType}, {"intentionType", "common_agent"}, {"mode", mode.empty() ? "agent" : mode}};
  auto s = Send(ctx, "chat/answer", Json(a), std::chrono::seconds(3));
  if (!s) log::FromContext(ctx).Errorf("[common_dev_agent] SyncError chat/answer error: {}", s.error());
}

void pushToolBlockToClient(const base::Context& ctx, const std::string& sessionType, const std::string& sessionId,
                           const std::string& requestId, const std::string& toolBlock, const std::string& stage,
                           const std::string& mode) {
  log::FromContext(ctx).Debugf("[common_dev_agent] push tool, stage={}, toolBlock={}", stage, toolBlock);
  pushMsgToClient(ctx, sessionType, sessionId, requestId, toolBlock, mode);
}

void PublishNoticeToClient(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                           int64_t errorCode) {
  definition::ChatNotifier n;
  n.sessionId = sessionId;
  n.requestId = requestId;
  n.notifyType = "DisplayTask";
  n.processType = "Resume";
  n.data = {{"chatTask", "CONTINUE_TASK"}, {"displayText", "继续"}, {"displayEnText", "Continue"},
            {"reasonForCode", errorCode}};
  const Json j = n;
  log::FromContext(ctx).Infof("[common_dev_agent] publish notice, request={}", j.dump());
  auto s = Send(ctx, "chat/publish/notice", j, std::chrono::seconds(120));
  if (!s) log::FromContext(ctx).Errorf("[common_dev_agent] SyncError chat/publish/notice: {}", s.error());
}

ToolCallSyncRequest SyncToolParamsToClient(const base::Context& ctx, const std::string& sessionId,
                                           const std::string& requestId, const ToolCallStatus& status,
                                           const KitToolCall& call) {
  auto r = BuildRecord(ctx, sessionId, requestId, status, call);
  syncToolInfoToClient(ctx, r);
  SaveToolCallResult(ctx, requestId, r);
  return r;
}

ToolCallSyncRequest syncToolResultToClient(const base::Context& ctx, const std::string& sessionId,
                                           const std::string& requestId, const ToolCallResult& result,
                                           const KitToolCall& call) {
  auto r = BuildRecord(ctx, sessionId, requestId, result.Status, call);
  r.ErrorMsg = result.ErrorMsg;
  r.ErrorCode = result.ErrorCode;
  if (result.RawData.has_value()) {
    if (auto shaped = ConvertResultForClient(ctx, call.Function.Name, result.RawData)) r.Results = std::move(*shaped);
  }
  syncToolInfoToClient(ctx, r);
  if (r.ToolCallStatus == coder::common::ToolCallStatusRunningInBackground) {
    r.ToolCallStatus = coder::common::ToolCallStatusFinished;
  }
  return r;
}

void syncToolInfoToClient(const base::Context& ctx, ToolCallSyncRequest& request) {
  log::FromContext(ctx).Debugf("[common_dev_agent] syncToolInfoToClient, requestId={}, toolCallId={}, toolCallStatus={}",
                               request.RequestId, request.ToolCallId, request.ToolCallStatus);
  ConvertToolCallSyncRequest(request);
  auto s = Send(ctx, "tool/call/sync", Json(request), std::chrono::seconds(10));
  if (!s) log::FromContext(ctx).Errorf("[common_dev_agent] SyncError tool/call/sync error: {}", s.error());
}

void EditFileResultSyncer::Sync(const base::Context& ctx, const tool::apply::EditFileResponse& resp) const {
  auto parsed = Json::parse(ToolCall.Function.Arguments, nullptr, false);
  if (!parsed.is_object()) return;
  ToolCallSyncRequest r;
  r.SessionId = SessionId;
  r.RequestId = RequestId;
  r.ProjectPath = ProjectPathOf(ctx);
  r.ToolCallId = ToolCall.ID;
  r.ToolCallStatus = coder::common::ToolCallStatusRunning;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) r.Parameters[it.key()] = it.value();
  r.ToolCallName = ToolCallName;
  if (auto shaped = ConvertResultForClient(ctx, ToolCall.Function.Name, std::make_shared<tool::apply::EditFileResponse>(resp))) {
    r.Results = std::move(*shaped);
  }
  syncToolInfoToClient(CtxForClient, r);
}

void ConvertToolCallSyncRequest(ToolCallSyncRequest& request) {
  if (request.ToolCallName != "search_symbol" && request.ToolCallName != "lsp") return;
  if (request.Parameters.contains("query")) return;
  auto q = request.Parameters.find("queries");
  if (q == request.Parameters.end() || !q->second.is_array()) return;
  std::string joined;
  for (const auto& e : q->second) {
    if (!e.is_object()) continue;
    auto sym = e.find("symbol");
    if (sym == e.end() || !sym->is_string()) continue;
    if (!joined.empty()) joined += " ";
    joined += sym->get<std::string>();
  }
  if (!joined.empty()) request.Parameters["query"] = joined;
}

void SaveToolCallResult(const base::Context& ctx, const std::string& requestId, const ToolCallSyncRequest& request) {
  auto store = chat::service::SessionServiceManager();
  if (!store) return;
  std::lock_guard lk(StoreLockOf(requestId));
  auto messages = store->GetChatMessageByRequest(requestId);
  if (!messages) {
    log::FromContext(ctx).Debugf("Error getting chat messages from database: {}", messages.error());
    return;
  }
  for (const auto& m : *messages) {
    if (m.role != kitdef::kRoleTool) continue;
    auto msg = kitdef::UnmarshalMessage(m.content);
    if (!msg) {
      log::FromContext(ctx).Debugf("Error unmarshalling message from JSON: {}", msg.error());
      return;
    }
    if (msg->ToolCallID != request.ToolCallId) continue;
    std::string text;
    try {
      text = Json(request).dump();
    } catch (const std::exception&) {
      return;
    }
    auto s = store->UpdateChatMessageToolResult(m.id, m.sessionId, text);
    if (!s) log::FromContext(ctx).Debugf("Error updating tool result: {}", s.error());
  }
}

void PatchToolCallStatus(const base::Context& ctx, const std::string& requestId, const std::string& toolCallId,
                         const ToolCallStatus& status, const std::string& errorMsg) {
  auto store = chat::service::SessionServiceManager();
  if (!store) return;
  std::lock_guard lk(StoreLockOf(requestId));
  auto messages = store->GetChatMessageByRequest(requestId);
  if (!messages) {
    log::FromContext(ctx).Debugf("[PatchToolCallStatus] Error getting chat messages: {}", messages.error());
    return;
  }
  for (const auto& m : *messages) {
    if (m.role != kitdef::kRoleTool) continue;
    auto msg = kitdef::UnmarshalMessage(m.content);
    if (!msg || msg->ToolCallID != toolCallId) continue;
    ToolCallSyncRequest r;
    if (!m.toolResult.empty()) {
      try {
        Json::parse(m.toolResult).get_to(r);
      } catch (const std::exception& e) {
        log::FromContext(ctx).Debugf("[PatchToolCallStatus] Error unmarshalling tool_result: {}", e.what());
      }
    }
    r.ToolCallStatus = status;
    if (!errorMsg.empty()) r.ErrorMsg = errorMsg;
    std::string text;
    try {
      text = Json(r).dump();
    } catch (const std::exception& e) {
      log::FromContext(ctx).Debugf("[PatchToolCallStatus] Error marshalling tool_result: {}", e.what());
      return;
    }
    auto s = store->UpdateChatMessageToolResult(m.id, m.sessionId, text);
    if (!s) log::FromContext(ctx).Debugf("[PatchToolCallStatus] Error updating tool_result: {}", s.error());
    return;
  }
}

}  // namespace kemor::chat::agents::support
