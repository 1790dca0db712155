#include "chat/agents/subagent/task/async_agent_tracker.h"

#include <mutex>

namespace kemor::chat::agents::subagent::task {

void AsyncAgentTracker::Register(const std::string& leaderRequestId, const AsyncAgentInfo& info) {
  if (leaderRequestId.empty()) return;
  std::unique_lock l(mu_);
  pruneLocked(base::Now());
  agents_[leaderRequestId].insert_or_assign(info.SessionId, info);
}

void AsyncAgentTracker::UpdateStatus(const std::string& leaderRequestId, const std::string& sessionId,
                                     const AsyncAgentStatus& status, const std::string& errorText,
                                     base::TimePoint endTime) {
  if (leaderRequestId.empty() || sessionId.empty()) return;
  std::unique_lock l(mu_);
  auto req = agents_.find(leaderRequestId);
  if (req != agents_.end()) {
    auto it = req->second.find(sessionId);
    if (it != req->second.end()) {
      it->second.Status = status;
      it->second.Error = errorText;
      it->second.EndTime = endTime;
    }
  }
  pruneLocked(base::Now());
}

std::vector<AsyncAgentInfo> AsyncAgentTracker::GetRunning(const std::string& leaderRequestId) const {
  std::vector<AsyncAgentInfo> out;
  std::shared_lock l(mu_);
  auto req = agents_.find(leaderRequestId);
  if (req == agents_.end()) return out;
  for (const auto& [_, info] : req->second) {
    if (info.Status == AsyncAgentStatusRunning) out.push_back(info);
  }
  return out;
}

const AsyncAgentInfo* AsyncAgentTracker::findByNameLocked(const std::string& leaderSessionId,
                                                          const std::string& agentName) const {
  if (leaderSessionId.empty() || agentName.empty()) return nullptr;
  const AsyncAgentInfo* best = nullptr;
  for (const auto& [_, members] : agents_) {
    for (const auto& [__, info] : members) {
      if (info.ParentSessionId != leaderSessionId || info.AgentName != agentName) continue;
      if (best == nullptr || info.StartTime > best->StartTime) best = &info;
    }
  }
  return best;
}

std::string AsyncAgentTracker::GetToolCallIdByName(const std::string& leaderSessionId,
                                                   const std::string& agentName) const {
  std::shared_lock l(mu_);
  const auto* info = findByNameLocked(leaderSessionId, agentName);
  return info ? info->ToolCallId : std::string();
}

std::optional<AsyncAgentInfo> AsyncAgentTracker::GetAgentInfoByName(const std::string& leaderSessionId,
                                                                    const std::string& agentName) const {
  std::shared_lock l(mu_);
  const auto* info = findByNameLocked(leaderSessionId, agentName);
  if (!info) return std::nullopt;
  return *info;
}

bool AsyncAgentTracker::IsSessionRunningUnder(const std::string& leaderRequestId, const std::string& sessionId) const {
  if (leaderRequestId.empty() || sessionId.empty()) return false;
  std::shared_lock l(mu_);
  auto req = agents_.find(leaderRequestId);
  if (req == agents_.end()) return false;
  auto it = req->second.find(sessionId);
  return it != req->second.end() && it->second.Status == AsyncAgentStatusRunning;
}

size_t AsyncAgentTracker::RequestCount() const {
  std::shared_lock l(mu_);
  return agents_.size();
}

void AsyncAgentTracker::pruneLocked(base::TimePoint now) {
  for (auto req = agents_.begin(); req != agents_.end();) {
    bool ended = true;
    base::TimePoint lastEnd{};
    for (const auto& [_, info] : req->second) {
      if (info.Status == AsyncAgentStatusRunning || !info.EndTime) {
        ended = false;
        break;
      }
      if (*info.EndTime > lastEnd) lastEnd = *info.EndTime;
    }
    if (ended && now - lastEnd >= retention_) {
      req = agents_.erase(req);
    } else {
      ++req;
    }
  }
}

std::shared_ptr<AsyncAgentTracker> GetAsyncAgentTracker() {
  static const auto tracker = std::make_shared<AsyncAgentTracker>();
  return tracker;
}

std::string ResolveToolCallIdByName(const std::string& leaderSessionId, const std::string& agentName) {
  return GetAsyncAgentTracker()->GetToolCallIdByName(leaderSessionId, agentName);
}

std::pair<std::string, std::string> ResolveAgentInfoByName(const std::string& leaderSessionId,
                                                           const std::string& agentName) {
  auto info = GetAsyncAgentTracker()->GetAgentInfoByName(leaderSessionId, agentName);
  if (!info) return {};
  return {info->AgentName, info->AgentRole};
}

}  // namespace kemor::chat::agents::subagent::task
