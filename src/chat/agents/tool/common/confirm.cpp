#include "chat/agents/tool/common/confirm.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace kemor::chat::agents::tool::common {
namespace {

// One map with its own lock; each operation is atomic on one key.
template <class V>
class SyncMap {
 public:
  void Store(const std::string& k, V v) {
    std::unique_lock l(mu_);
    m_.insert_or_assign(k, std::move(v));
  }
  std::optional<V> Load(const std::string& k) const {
    std::shared_lock l(mu_);
    auto it = m_.find(k);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  void Delete(const std::string& k) {
    std::unique_lock l(mu_);
    m_.erase(k);
  }
  std::map<std::string, V> Snapshot() const {
    std::shared_lock l(mu_);
    return m_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, V> m_;
};

SyncMap<ToolConfirmChan>& Channels() {
  static auto* m = new SyncMap<ToolConfirmChan>();
  return *m;
}
SyncMap<ToolCallPtr>& PendingCalls() {
  static auto* m = new SyncMap<ToolCallPtr>();
  return *m;
}
SyncMap<std::string>& PendingSessions() {
  static auto* m = new SyncMap<std::string>();
  return *m;
}

}  // namespace

void SetToolConfirmChan(const std::string& callId, ToolConfirmChan ch) { Channels().Store(callId, std::move(ch)); }

std::optional<ToolConfirmChan> GetToolConfirmChan(const std::string& callId) { return Channels().Load(callId); }

void RemoveToolConfirmChan(const std::string& callId) { Channels().Delete(callId); }

void SetToolConfirmToolCall(const std::string& callId, ToolCallPtr call) { PendingCalls().Store(callId, std::move(call)); }

ToolCallPtr GetToolConfirmToolCall(const std::string& callId) { return PendingCalls().Load(callId).value_or(nullptr); }

void SetToolConfirmSession(const std::string& callId, const std::string& sessionId) {
  PendingSessions().Store(callId, sessionId);
}

void RemoveToolConfirmToolCall(const std::string& callId) {
  PendingCalls().Delete(callId);
  PendingSessions().Delete(callId);
}

std::vector<ToolCallPtr> GetConfirmToolCallBySession(const std::string& sessionId) {
  std::vector<ToolCallPtr> out;
  for (const auto& [callId, session] : PendingSessions().Snapshot()) {
    if (session != sessionId) continue;
    if (auto call = GetToolConfirmToolCall(callId)) out.push_back(std::move(call));
  }
  return out;
}

}  // namespace kemor::chat::agents::tool::common
