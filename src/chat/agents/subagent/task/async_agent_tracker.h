#pragma once
// The engine's record of background sub-agents: for each leader request, its members by session id,
// with their status. The leader's loop asks which members still run; the TaskUpdate tools ask for a
// member's tool-call id, name and role. A request's entries are dropped once all its members have ended
// and the retention time has passed since the last end; an unknown member counts as not running.
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace kemor::chat::agents::subagent::task {

using AsyncAgentStatus = std::string;
inline const AsyncAgentStatus AsyncAgentStatusRunning = "Running";
inline const AsyncAgentStatus AsyncAgentStatusCompleted = "Completed";
inline const AsyncAgentStatus AsyncAgentStatusError = "Error";
inline const AsyncAgentStatus AsyncAgentStatusCanceled = "Canceled";

struct AsyncAgentInfo {
  std::string ParentSessionId;
  std::string SessionId;  // also the agent id
  std::string RequestId;
  std::string AgentName;
  std::string AgentType;
  std::string AgentRole;
  std::string ToolCallId;
  AsyncAgentStatus Status;
  base::TimePoint StartTime{};
  std::optional<base::TimePoint> EndTime;
  std::string Prompt;      // cut to 100 bytes and "..."
  std::string OutputFile;  // empty without an output file
  std::string Error;
};

class AsyncAgentTracker {
 public:
  static constexpr base::Duration kDefaultRetention = std::chrono::minutes(30);
  explicit AsyncAgentTracker(base::Duration retention = kDefaultRetention) : retention_(retention) {}

  // Nothing for an empty request id; replaces an earlier info of the same session.
  void Register(const std::string& leaderRequestId, const AsyncAgentInfo& info);
  // Nothing when either id is empty or nothing is stored under them.
  void UpdateStatus(const std::string& leaderRequestId, const std::string& sessionId, const AsyncAgentStatus& status,
                    const std::string& errorText, base::TimePoint endTime);
  // Copies of the request's members whose status is "Running", in no defined order.
  std::vector<AsyncAgentInfo> GetRunning(const std::string& leaderRequestId) const;
  // The tool-call id of a member of that leader session with that name, whatever its status; empty when
  // either argument is empty or nothing matches. With several matches the latest started wins.
  std::string GetToolCallIdByName(const std::string& leaderSessionId, const std::string& agentName) const;
  std::optional<AsyncAgentInfo> GetAgentInfoByName(const std::string& leaderSessionId,
                                                   const std::string& agentName) const;
  bool IsSessionRunningUnder(const std::string& leaderRequestId, const std::string& sessionId) const;
  // The number of leader requests held (entries not yet dropped).
  size_t RequestCount() const;

 private:
  // Drops the requests whose members all ended longer than the retention ago.
  void pruneLocked(base::TimePoint now);
  const AsyncAgentInfo* findByNameLocked(const std::string& leaderSessionId, const std::string& agentName) const;

  const base::Duration retention_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::map<std::string, AsyncAgentInfo>> agents_;
};

// The engine's one tracker, made on first use; never null.
std::shared_ptr<AsyncAgentTracker> GetAsyncAgentTracker();

// The TaskUpdate tools' look-ups of a team member by (leader session id, agent name) in the engine's
// tracker: its tool-call id, and its name and role (empty texts when unknown).
std::string ResolveToolCallIdByName(const std::string& leaderSessionId, const std::string& agentName);
std::pair<std::string, std::string> ResolveAgentInfoByName(const std::string& leaderSessionId,
                                                           const std::string& agentName);

}  // namespace kemor::chat::agents::subagent::task
