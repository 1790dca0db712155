#include "agent-manager/server/server.h"

#include <utility>

#include "agent-graph/log/log.h"

namespace kemor::agent_manager::server {

namespace logging = ::kemor::agent_graph::log;

void AgentManager::RegisterAgentBuilder(const std::string& name, std::shared_ptr<executor::Builder> builder) {
  register_[name] = std::move(builder);
}

std::shared_ptr<executor::Builder> AgentManager::Builder(const std::string& name) const {
  auto it = register_.find(name);
  return it == register_.end() ? nullptr : it->second;
}

void SessionManager::AddExecutor(const std::string& key, std::shared_ptr<executor::Executor> executor) {
  std::unique_lock lock(mu_);
  executors_[key] = std::move(executor);
}

std::shared_ptr<executor::Executor> SessionManager::GetExecutor(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = executors_.find(key);
  return it == executors_.end() ? nullptr : it->second;
}

void SessionManager::RemoveExecutor(const std::string& key) {
  std::unique_lock lock(mu_);
  executors_.erase(key);
}

void SessionManager::RemoveExecutorIf(const std::string& key, const executor::Executor* executor) {
  std::unique_lock lock(mu_);
  auto it = executors_.find(key);
  if (it != executors_.end() && it->second.get() == executor) executors_.erase(it);
}

size_t SessionManager::Size() const {
  std::shared_lock lock(mu_);
  return executors_.size();
}

AgentServer::AgentServer()
    : agentManager_(std::make_shared<server::AgentManager>()),
      sessionManager_(std::make_shared<server::SessionManager>()) {}

base::Result<std::shared_ptr<executor::Executor>> AgentServer::CreateAgent(const std::string& sessionKey,
                                                                           const std::string& agentName) {
  logging::Infof("create agent={} for session={}", agentName, sessionKey);
  auto builder = agentManager_->Builder(agentName);
  if (!builder) return base::Failf("agent builder not registered: {}", agentName);

  // The finished run removes its own entry, not a later executor stored under the same key.
  auto self = std::make_shared<const executor::Executor*>(nullptr);
  std::shared_ptr<executor::Executor> built;
  {
    std::lock_guard lock(buildMu_);
    builder->WithOnFinish([sessions = std::weak_ptr<server::SessionManager>(sessionManager_), sessionKey, self] {
      logging::Infof("agent of session={} finish, destory", sessionKey);
      if (auto s = sessions.lock()) s->RemoveExecutorIf(sessionKey, *self);
    });
    built = builder->Build();
  }
  if (!built) return base::Failf("agent builder made no executor: {}", agentName);
  *self = built.get();
  sessionManager_->AddExecutor(sessionKey, built);
  return built;
}

void AgentServer::DestroyAgent(const std::string& sessionKey) {
  logging::Infof("agent of session={} finish, destory", sessionKey);
  sessionManager_->RemoveExecutor(sessionKey);
}

}  // namespace kemor::agent_manager::server
