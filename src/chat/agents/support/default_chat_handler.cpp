#include "chat/agents/support/default_chat_handler.h"

#include <any>
#include <chrono>

#include "agent-graph/definition/message.h"
#include "chat/agents/support/tool_sync.h"
#include "common/logging/logging.h"
#include "core/monitor/monitor.h"
#include "core/transport/comm_server.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::support {

namespace {
namespace log = ::kemor::common::logging;
using Json = ::kemor::definition::Json;

base::Status SendToClient(const base::Context& ctx, const char* method, const Json& params, std::chrono::seconds limit) {
  return core::transport::SendRequestWithTimeout(ctx, method, params.dump(), nullptr, limit);
}
}  // namespace

definition::ChatFinish DefaultChatHandler::Finish(const std::string& reason, int64_t finishCode) const {
  definition::ChatFinish f;
  f.requestId = requestId_;
  f.sessionId = sessionId_;
  f.sessionType = sessionType_;
  f.reason = reason;
  f.statusCode = finishCode;
  f.extra = {{"sessionType", sessionType_}, {"intentType", "common_agent"}, {"mode", "agent"}};
  return f;
}

void DefaultChatHandler::OnCancel() {
  auto f = Finish("success", 200);
  f.Canceled = true;
  log::FromContext(ctx_).Debugf("[common_dev_agent] chat finish, requestId={}, finishCode={}", requestId_, 200);
  OnFinishData(f);
}

void DefaultChatHandler::OnFinish(const std::string& reason, int64_t finishCode) {
  log::FromContext(ctx_).Debugf("[common_dev_agent] chat finish, requestId={}, finishCode={}", requestId_, finishCode);
  OnFinishData(Finish(reason, finishCode));
}

void DefaultChatHandler::OnFinishData(const definition::ChatFinish& f) {
  if (f.statusCode != 200) {
    std::any param = f;
    core::monitor::ReportChatFinishError("chat/finish", ctx_, &param);
  }
  auto s = SendToClient(ctx_, "chat/finish", Json(f), std::chrono::seconds(10));
  if (!s) log::FromContext(ctx_).Errorf("Send request chat/finish error: {}", s.error());
}

void DefaultChatHandler::OnResumeConfirmation(int64_t errorCode) {
  PublishNoticeToClient(ctx_, sessionId_, requestId_, errorCode);
}

void DefaultChatHandler::PushContextUsage(const ::kemor::agent_graph::definition::Message* response, int64_t tokenLimit) {
  if (response == nullptr || response->ResponseMeta.Usage.TotalTokens == 0) return;
  const int64_t limit = tokenLimit <= 0 ? 200000 : tokenLimit;
  const int64_t used = response->ResponseMeta.Usage.TotalTokens;
  Json req = Json::object();
  if (!sessionId_.empty()) req["sessionId"] = sessionId_;
  if (!requestId_.empty()) req["requestId"] = requestId_;
  req["usedTokens"] = used;
  req["limitTokens"] = limit;
  auto s = SendToClient(ctx_, "context/usage/sync", req, std::chrono::seconds(5));
  if (!s) {
    log::FromContext(ctx_).Errorf("[common_dev_agent] Context usage sync failed: requestId={}, error={}", requestId_, s.error());
    return;
  }
  log::FromContext(ctx_).Debugf("[common_dev_agent] Context usage synced: requestId={}, tokens={}/{}", requestId_, used, limit);
}

void DefaultChatHandler::PushQueueRecoverNotification(const definition::ChatStart* start) {
  if (start == nullptr) return;
  (void)SendToClient(ctx_, "chat/start", Json(*start), std::chrono::seconds(3));
}

void DefaultChatHandler::PushQueueingNotification(const definition::ModelQueueStatusResult* status) {
  if (status == nullptr) return;
  std::string text;
  try {
    text = Json(*status).dump();
  } catch (const std::exception&) {
    return;
  }
  (void)core::transport::SendRequestWithTimeout(ctx_, "chat/queue", text, nullptr, std::chrono::seconds(3));
  log::FromContext(ctx_).Infof("common agent chat, model queuing, status: {}", text);
}

void DefaultChatHandler::SyncContextReference(const std::string& references) {
  log::FromContext(ctx_).Debugf("[common_dev_agent] push context reference, size={}", references.size());
}

void DefaultChatHandler::SyncMemoryReferences(const std::string&, const std::string& block) {
  log::FromContext(ctx_).Debugf("[common_dev_agent] push memory reference, memoryReferenceBlock={}", block);
  pushMsgToClient(ctx_, sessionType_, sessionId_, requestId_, block, mode_);
}

}  // namespace kemor::chat::agents::support
