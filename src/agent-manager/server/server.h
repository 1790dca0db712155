#pragma once
// The agent manager: executor builders by agent name, registered once at start, and the live executors
// by session key. An executor made by CreateAgent leaves the session map when its run ends.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "agent-manager/executor/executor.h"
#include "base/result.h"

namespace kemor::agent_manager::server {

class AgentManager {
 public:
  // Replaces an earlier builder of the same name. Call at start, before any CreateAgent.
  void RegisterAgentBuilder(const std::string& name, std::shared_ptr<executor::Builder> builder);
  // The builder registered under name, or null.
  std::shared_ptr<executor::Builder> Builder(const std::string& name) const;

 private:
  std::map<std::string, std::shared_ptr<executor::Builder>> register_;
};

class SessionManager {
 public:
  void AddExecutor(const std::string& key, std::shared_ptr<executor::Executor> executor);
  // The session's executor, or null.
  std::shared_ptr<executor::Executor> GetExecutor(const std::string& key) const;
  void RemoveExecutor(const std::string& key);
  // Removes the session's entry only while it still holds `executor`.
  void RemoveExecutorIf(const std::string& key, const executor::Executor* executor);
  size_t Size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<executor::Executor>> executors_;
};

class AgentServer {
 public:
  AgentServer();

  server::AgentManager& agentManager() { return *agentManager_; }
  server::SessionManager& sessionManager() { return *sessionManager_; }

  // A new executor of the agent registered under agentName, kept under sessionKey until its run ends.
  base::Result<std::shared_ptr<executor::Executor>> CreateAgent(const std::string& sessionKey,
                                                                const std::string& agentName);
  void DestroyAgent(const std::string& sessionKey);

 private:
  std::shared_ptr<server::AgentManager> agentManager_;
  std::shared_ptr<server::SessionManager> sessionManager_;
  std::mutex buildMu_;  // a builder's on-finish action and its Build are one step
};

}  // namespace kemor::agent_manager::server
