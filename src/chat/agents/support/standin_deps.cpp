#include "chat/agents/support/standin_deps.h"

#include <any>

#include "agent-graph/definition/message.h"
#include "common/logging/logging.h"
#include "core/monitor/monitor.h"
#include "core/transport/comm_server.h"

namespace kemor::chat::agents::support {

namespace log = common::logging;
using definition::Json;

void DefaultChatHandler::OnFinish(const std::string& reason, int64_t finishCode) {
  definition::ChatFinish f;
  f.requestId = requestId_;
  f.sessionId = sessionId_;
  f.sessionType = sessionType_;
  f.reason = reason;
  f.statusCode = finishCode;
  f.extra = {{"sessionType", sessionType_}, {"intentType", "common_agent"}, {"mode", "agent"}};
  OnFinishData(f);
}

void DefaultChatHandler::OnFinishData(const definition::ChatFinish& f) {
  if (f.statusCode != 200) {
    std::any param = f;
    core::monitor::ReportChatFinishError("chat/finish", ctx_, &param);
  }
  Json j = f;
  auto s = core::transport::SendRequestWithTimeout(ctx_, "chat/finish", j.dump(), nullptr, std::chrono::seconds(10));
  if (!s) log::FromContext(ctx_).Errorf("send chat/finish failed, requestId: {}, err: {}", requestId_, s.error());
}

void DefaultChatHandler::Dropped(const char* what) const {
  log::FromContext(ctx_).Debugf("chat handler: {} not sent, requestId: {}", what, requestId_);
}

void DefaultChatHandler::ForceStop() { Dropped("force stop"); }
void DefaultChatHandler::OnCancel() { Dropped("cancel"); }
void DefaultChatHandler::OnResumeConfirmation(int64_t) { Dropped("resume confirmation"); }
void DefaultChatHandler::PushContextUsage(const ::kemor::agent_graph::definition::Message*, int64_t) {
  Dropped("context usage");
}
void DefaultChatHandler::PushQueueRecoverNotification(const definition::ChatStart* start) {
  if (start == nullptr) return;
  Json j = *start;
  auto s = core::transport::SendRequestWithTimeout(ctx_, "chat/start", j.dump(), nullptr, std::chrono::seconds(3));
  if (!s) log::FromContext(ctx_).Debugf("send chat/start failed, requestId: {}, err: {}", requestId_, s.error());
}
void DefaultChatHandler::PushQueueingNotification(const definition::ModelQueueStatusResult* status) {
  if (status == nullptr) return;
  Json j = *status;
  auto s = core::transport::SendRequestWithTimeout(ctx_, "chat/queue", j.dump(), nullptr, std::chrono::seconds(3));
  if (!s) log::FromContext(ctx_).Debugf("send chat/queue failed, requestId: {}, err: {}", requestId_, s.error());
}
void DefaultChatHandler::SyncContextReference(const std::string&) { Dropped("context reference"); }
void DefaultChatHandler::SyncMemoryReferences(const std::string&, const std::string&) { Dropped("memory references"); }

namespace {

ToolCallSyncRequest SyncRecord(const DefaultToolCallbackHandler& h, const KitToolCall& call, const std::string& status) {
  ToolCallSyncRequest r;
  r.SessionId = h.SessionId;
  r.RequestId = h.RequestId;
  r.ToolCallId = call.ID;
  r.ToolCallName = call.Function.Name;
  r.ToolCallStatus = status;
  return r;
}

}  // namespace

ToolCallSyncRequest DefaultToolCallbackHandler::OnFinish(const KitToolCall& call, const ToolCallResult& result) {
  auto r = SyncRecord(*this, call, result.Status);
  r.ErrorCode = result.ErrorCode;
  r.ErrorMsg = result.ErrorMsg;
  return r;
}

ToolCallSyncRequest DefaultToolCallbackHandler::OnStatusChange(const KitToolCall& call, const std::string& status) {
  return SyncRecord(*this, call, status);
}

void DefaultToolCallbackHandler::PushPendingStatus(const KitToolCall&) {}
void DefaultToolCallbackHandler::PushRunningStatus(const KitToolCall&) {}

base::Status LLMResponseHandler::OnDeltaContent(const base::Context&, const StreamingContentType&, std::string_view) {
  return base::Ok();
}

}  // namespace kemor::chat::agents::support
