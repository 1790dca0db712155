#include "chat/agents/support/agent_registry.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "common/logging/logging.h"

namespace kemor::chat::agents::support {

namespace log = common::logging;

namespace {

struct Registries {
  std::mutex mu;
  std::map<std::string, base::Chan<definition::ToolConfirmRequest>> confirm;
  std::map<std::string, NoticeProcessor> notice;
  std::map<std::string, std::pair<base::Context, ResumeFunc>> paused;
  std::map<std::string, base::CancelFunc> running;
};
Registries& R() {
  static auto* r = new Registries();
  return *r;
}

}  // namespace

base::Chan<definition::ToolConfirmRequest> RegisterToolConfirmChan(const std::string& toolCallId) {
  base::Chan<definition::ToolConfirmRequest> ch(2);
  std::lock_guard lk(R().mu);
  R().confirm.insert_or_assign(toolCallId, ch);
  return ch;
}

void UnregisterToolConfirmChan(const std::string& toolCallId) {
  std::lock_guard lk(R().mu);
  R().confirm.erase(toolCallId);
}

base::Status ConfirmToolCall(const base::Context& ctx, const definition::ToolConfirmRequest& req) {
  log::FromContext(ctx).Infof("Confirm tool call, requestId={}, toolCallId={}", req.requestId, req.toolCallId);
  std::optional<base::Chan<definition::ToolConfirmRequest>> ch;
  {
    std::lock_guard lk(R().mu);
    if (auto it = R().confirm.find(req.toolCallId); it != R().confirm.end()) ch = it->second;
  }
  if (!ch) return base::Fail("tool confirm chan not found");
  return ch->Send(ctx, req);
}

void RegisterNoticeProcessor(const std::string& requestId, NoticeProcessor p) {
  std::lock_guard lk(R().mu);
  R().notice.insert_or_assign(requestId, std::move(p));
}

void UnregisterNoticeProcessor(const std::string& requestId) {
  std::lock_guard lk(R().mu);
  R().notice.erase(requestId);
}

void RegisterPausedAgent(const std::string& requestId, base::Context startedWith, ResumeFunc resume) {
  std::lock_guard lk(R().mu);
  R().paused.insert_or_assign(requestId, std::make_pair(std::move(startedWith), std::move(resume)));
}

base::Status ChatNoticeProcess(const base::Context& ctx, const definition::ChatNotifier& notice) {
  if (notice.processType != "Resume") return base::Ok();
  if (notice.requestId.empty()) return base::Fail("failed to resume agent: requestId is blank");
  NoticeProcessor processor;
  std::optional<std::pair<base::Context, ResumeFunc>> paused;
  {
    std::lock_guard lk(R().mu);
    if (auto it = R().notice.find(notice.requestId); it != R().notice.end()) {
      processor = it->second;
    } else if (auto p = R().paused.find(notice.requestId); p != R().paused.end()) {
      paused = std::move(p->second);
      R().paused.erase(p);
    }
  }
  if (processor) return processor(ctx, "RESUME", notice);
  if (!paused) return base::Failf("failed to resume agent: no paused agent, requestId={}", notice.requestId);
  return paused->second(paused->first);
}

void RegisterRunningAgent(const std::string& requestId, base::CancelFunc cancel) {
  std::lock_guard lk(R().mu);
  R().running.insert_or_assign(requestId, std::move(cancel));
}

void UnregisterRunningAgent(const std::string& requestId) {
  std::lock_guard lk(R().mu);
  R().running.erase(requestId);
}

bool CancelAgent(const std::string& requestId) {
  base::CancelFunc cancel;
  {
    std::lock_guard lk(R().mu);
    auto it = R().running.find(requestId);
    if (it == R().running.end()) return false;
    cancel = std::move(it->second);
    R().running.erase(it);
  }
  if (cancel) cancel();
  return true;
}

}  // namespace kemor::chat::agents::support
