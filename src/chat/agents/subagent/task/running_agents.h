#pragma once
// The background sub-agents of a leader's request. No sub-agent runs in the background yet, so there is
// no tracker and no request has running members.
#include <memory>
#include <string>
#include <vector>

namespace kemor::chat::agents::subagent::task {

struct AsyncAgentInfo {
  std::string AgentName;
  std::string AgentRole;
  std::string Status;  // "Running", ...
};

class AsyncAgentTracker {
 public:
  virtual ~AsyncAgentTracker() = default;
  // The members of the leader's request whose status is "Running".
  virtual std::vector<AsyncAgentInfo> GetRunning(const std::string& leaderRequestId) const = 0;
};

// The engine's tracker; null while none exists.
std::shared_ptr<AsyncAgentTracker> GetAsyncAgentTracker();

}  // namespace kemor::chat::agents::subagent::task
