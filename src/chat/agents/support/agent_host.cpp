#include "chat/agents/support/agent_host.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "agent-manager/server/server.h"
#include "chat/agents/tool/common/confirm.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "util/record_io.h"

namespace kemor::chat::agents::support {

namespace log = common::logging;
namespace confirm = ::kemor::chat::agents::tool::common;

KEMOR_RECORD_JSON(StateInNotice)

namespace {

// A plain lock: the sanitizers do not see the lock inside std::atomic<std::shared_ptr>.
std::mutex g_agentServerMu;
AgentServerPtr g_agentServer;

// MakeAgent's check for a live executor and its creation are one step.
std::mutex& MakeMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

struct NoticeProcessors {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<NoticeProcessor>> byRequest;
};
NoticeProcessors& Processors() {
  static auto* p = new NoticeProcessors();
  return *p;
}

std::shared_ptr<NoticeProcessor> FindNoticeProcessor(const std::string& requestId) {
  auto& p = Processors();
  std::shared_lock l(p.mu);
  auto it = p.byRequest.find(requestId);
  return it == p.byRequest.end() ? nullptr : it->second;
}

// A record as JSON text for a log line; text that is not UTF-8 is written with U+FFFD, never thrown on.
std::string LogJson(const definition::Json& j) {
  return j.dump(-1, ' ', false, definition::Json::error_handler_t::replace);
}

base::Error NotInitialized() { return base::Error("agent server not initialized"); }

// The executor of requestId; "agent not exists" without one.
base::Result<ExecutorPtr> LiveExecutor(const std::string& requestId) {
  auto server = GetAgentServer();
  if (!server) return base::Fail(NotInitialized());
  auto e = server->sessionManager().GetExecutor(requestId);
  if (!e) return base::Fail("agent not exists");
  return e;
}

}  // namespace

AgentServerPtr GetAgentServer() {
  std::lock_guard l(g_agentServerMu);
  return g_agentServer;
}

void SetAgentServer(AgentServerPtr server) {
  std::lock_guard l(g_agentServerMu);
  g_agentServer = std::move(server);
}

base::Result<ExecutorPtr> MakeAgent(const std::string& requestId, const std::string& agentName) {
  auto server = GetAgentServer();
  if (!server) return base::Fail(NotInitialized());
  std::lock_guard l(MakeMu());
  if (server->sessionManager().GetExecutor(requestId)) return base::Fail("agent exists");
  return server->CreateAgent(requestId, agentName);
}

base::Status ResumeAgentWithOriginCtx(const base::Context& ctx, const std::string& requestId, std::any request) {
  auto e = LiveExecutor(requestId);
  if (!e) return base::Fail(e.error());
  return (*e)->ResumeWithOriginCtx(ctx, std::move(request));
}

base::Status CancelAgent(const base::Context& ctx, const std::string& requestId) {
  auto e = LiveExecutor(requestId);
  if (!e) return base::Fail(e.error());
  log::FromContext(ctx).Infof("cancel agent {}", requestId);
  return (*e)->Cancel(ctx);
}

void AddNoticeProcessor(const std::string& requestId, std::shared_ptr<NoticeProcessor> processor) {
  auto& p = Processors();
  std::unique_lock l(p.mu);
  p.byRequest.insert_or_assign(requestId, std::move(processor));
}

void RemoveNoticeProcessor(const std::string& requestId) {
  auto& p = Processors();
  std::unique_lock l(p.mu);
  p.byRequest.erase(requestId);
}

void RemoveNoticeProcessorIf(const std::string& requestId, const std::shared_ptr<NoticeProcessor>& processor) {
  auto& p = Processors();
  std::unique_lock l(p.mu);
  if (auto it = p.byRequest.find(requestId); it != p.byRequest.end() && it->second == processor) p.byRequest.erase(it);
}

base::Status ProcessStateInNotice(const base::Context& ctx, const std::string& requestId, const StateInNotice& notice) {
  log::FromContext(ctx).Infof("Send StateInNotice to agent, requestId={}, type={}, args=+{}", requestId, notice.Type,
                              LogJson(definition::Json(notice)));
  auto p = FindNoticeProcessor(requestId);
  if (!p) return base::Fail(core::errors::AsError(core::errors::New(41404, "agent not exists")));
  return p->ProcessNotice(ctx, notice);
}

base::Status ChatNoticeProcess(const base::Context& ctx, const definition::ChatNotifier& notice) {
  if (notice.processType != "Resume") return base::Ok();
  auto logger = log::FromContext(ctx);
  if (notice.requestId.empty()) {
    logger.Error("Failed to resume agent: requestId is blank");
    return base::Fail("failed to resume agent: requestId is blank");
  }
  logger.Infof("Resume agent, requestId={}, notifier={}", notice.requestId, LogJson(definition::Json(notice)));
  if (auto p = FindNoticeProcessor(notice.requestId)) {
    return p->ProcessNotice(ctx, StateInNotice{notice.sessionId, notice.requestId, kStateInNoticeTypeResume, nullptr});
  }
  auto s = ResumeAgentWithOriginCtx(ctx, notice.requestId, notice);
  if (!s) logger.Errorf("Failed to resume agent: {}", s.error());
  return s;
}

base::Status ConfirmToolCall(const base::Context& ctx, const definition::ToolConfirmRequest& req) {
  log::FromContext(ctx).Infof("Confirm tool call, requestId={}, toolCallId={}", req.requestId, req.toolCallId);
  auto ch = confirm::GetToolConfirmChan(req.toolCallId);
  if (!ch) return base::Fail("tool confirm chan not found");
  // The request's task must not wait on a call that no longer listens.
  if (!ch->TrySend(std::make_shared<const definition::ToolConfirmRequest>(req))) {
    return base::Failf("tool confirm chan of {} is full or closed", req.toolCallId);
  }
  return base::Ok();
}

}  // namespace kemor::chat::agents::support
