#include "util/session/session_context.h"

#include <mutex>
#include <unordered_map>

#include "base/clock.h"

namespace kemor::util::session {
namespace {

constexpr size_t maxContextRound = 15;
constexpr auto kExpiry = std::chrono::minutes(30);
constexpr auto kSweepEvery = std::chrono::minutes(30);

using Rounds = std::vector<std::vector<SessionFlowContext>>;

// Session id -> rounds, each entry expiring 30 minutes after its last write. Every read and
// read-modify-write holds the lock, so updates of one session are atomic. Expired entries are
// swept at most every 30 minutes, on the next write.
class SessionContextCache {
 public:
  template <class Fn>
  void Update(const std::string& id, Fn&& fn) {
    std::lock_guard lock(mu_);
    base::TimePoint now = base::GetClock().Now();
    SweepLocked(now);
    Entry& e = entries_[id];
    if (e.expires <= now) e.rounds.clear();
    fn(e.rounds);
    e.expires = now + kExpiry;
  }
  template <class Fn>
  void Read(const std::string& id, Fn&& fn) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.expires <= base::GetClock().Now()) return;
    fn(it->second.rounds);
  }
  void Clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  struct Entry {
    Rounds rounds;
    base::TimePoint expires{};
  };
  void SweepLocked(base::TimePoint now) {
    if (now - lastSweep_ < kSweepEvery) return;
    lastSweep_ = now;
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.expires <= now; });
  }

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  base::TimePoint lastSweep_{};
};

SessionContextCache& Cache() {
  static SessionContextCache cache;
  return cache;
}

constexpr std::string_view kExecutionMark = ".session.execution";

}  // namespace

void AddSessionContext(const std::string& sessionId, std::vector<SessionFlowContext> contexts, bool newRound) {
  if (sessionId.empty()) return;
  Cache().Update(sessionId, [&](Rounds& rounds) {
    if (newRound || rounds.empty()) {
      if (rounds.size() >= maxContextRound) rounds.erase(rounds.begin(), rounds.end() - maxContextRound);
      rounds.push_back(std::move(contexts));
    } else {
      auto& last = rounds.back();
      last.insert(last.end(), std::make_move_iterator(contexts.begin()), std::make_move_iterator(contexts.end()));
    }
  });
}

base::Result<std::vector<SessionFlowContext>> GetSessionContexts(const std::string& sessionId,
                                                                 std::string_view contextType) {
  if (sessionId.empty()) return base::Fail("session id is empty");
  std::vector<SessionFlowContext> out;
  Cache().Read(sessionId, [&](const Rounds& rounds) {
    for (const auto& round : rounds) {
      for (const auto& c : round) {
        if (c.ContextType == contextType) out.push_back(c);
      }
    }
  });
  return out;
}

void ResetSessionContexts() { Cache().Clear(); }

bool IsQuestLongRunningSession(std::string_view sessionId) {
  return sessionId.substr(0, 5) == "task-" && sessionId.find(kExecutionMark) != std::string_view::npos;
}

std::string GetTaskIdBySessionId(std::string_view sessionId) {
  if (!IsQuestLongRunningSession(sessionId)) return "";
  std::string out(sessionId);
  for (size_t p = out.find(kExecutionMark); p != std::string::npos; p = out.find(kExecutionMark, p)) {
    out.erase(p, kExecutionMark.size());
  }
  return out;
}

}  // namespace kemor::util::session
