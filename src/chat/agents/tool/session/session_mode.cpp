#include "chat/agents/tool/session/session_mode.h"

#include "quest/adaptor/message_storage_adaptor.h"

namespace kemor::chat::agents::tool::session {

SessionModeStore::SessionModeStore(std::shared_ptr<quest::adaptor::MessageStorageAdaptor> storage)
    : storage_(std::move(storage)) {}

void SessionModeStore::SaveSessionMode(const base::Context& ctx, const std::string& sessionId, const std::string& mode) {
  {
    std::lock_guard l(modesMu_);
    modes_.insert_or_assign(sessionId, mode);
  }
  storage_->SetSessionModeId(ctx, sessionId, mode);
}

std::string SessionModeStore::GetSessionMode(const base::Context& ctx, const std::string& sessionId) {
  {
    std::lock_guard l(modesMu_);
    if (auto it = modes_.find(sessionId); it != modes_.end()) return it->second;
  }
  std::string mode = storage_->GetSessionModeId(ctx, sessionId);
  if (!mode.empty()) {
    std::lock_guard l(modesMu_);
    // A mode saved meanwhile is newer than the one read.
    mode = modes_.try_emplace(sessionId, mode).first->second;
  }
  return mode;
}

void SessionModeStore::SavePlanInfoBySessionId(const base::Context& ctx, const std::string& sessionId,
                                               const std::string& planFilePath, const std::string& overview) {
  definition::PlanInfo plan{planFilePath, overview};
  {
    std::lock_guard l(plansMu_);
    plans_.insert_or_assign(sessionId, plan);
  }
  storage_->SetSessionPlanInfo(ctx, sessionId, plan);
}

std::pair<std::string, std::string> SessionModeStore::GetPlanInfoBySessionId(const base::Context& ctx,
                                                                             const std::string& sessionId) {
  {
    std::lock_guard l(plansMu_);
    if (auto it = plans_.find(sessionId); it != plans_.end()) return {it->second.plan_file_path, it->second.overview};
  }
  auto stored = storage_->GetSessionPlanInfo(ctx, sessionId);
  if (!stored) return {};
  std::lock_guard l(plansMu_);
  const auto& plan = plans_.try_emplace(sessionId, *stored).first->second;
  return {plan.plan_file_path, plan.overview};
}

SessionModeStore& DefaultSessionModeStore() {
  static auto* store = new SessionModeStore(std::make_shared<quest::adaptor::MessageStorageAdaptor>());
  return *store;
}

void SaveSessionMode(const base::Context& ctx, const std::string& sessionId, const std::string& mode) {
  DefaultSessionModeStore().SaveSessionMode(ctx, sessionId, mode);
}

std::string GetSessionMode(const base::Context& ctx, const std::string& sessionId) {
  return DefaultSessionModeStore().GetSessionMode(ctx, sessionId);
}

void SavePlanInfoBySessionId(const base::Context& ctx, const std::string& sessionId, const std::string& planFilePath,
                             const std::string& overview) {
  DefaultSessionModeStore().SavePlanInfoBySessionId(ctx, sessionId, planFilePath, overview);
}

std::pair<std::string, std::string> GetPlanInfoBySessionId(const base::Context& ctx, const std::string& sessionId) {
  return DefaultSessionModeStore().GetPlanInfoBySessionId(ctx, sessionId);
}

}  // namespace kemor::chat::agents::tool::session
