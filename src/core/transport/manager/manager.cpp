#include "core/transport/manager/manager.h"

#include <algorithm>

#include "core/trace/trace.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"

namespace kemor::core::transport::manager {

namespace logging = common::logging;

namespace {

std::string Ptr(const ClientPtr& c) { return fmt::format("{}", static_cast<const void*>(c.get())); }

base::Error Internal(const char* message) { return AsError(Error{CodeInternalError, message, std::nullopt}); }

std::mutex g_mu;
std::shared_ptr<Manager>& GlobalManager() {
  static auto* m = new std::shared_ptr<Manager>();  // never destroyed: connection tasks may outlive exit
  return *m;
}

}  // namespace

Manager::Manager(std::shared_ptr<Handler> handler) : handler_(std::move(handler)), logger_(logging::Named("|TransManager|")) {}

void Manager::RegisterServer(ConnectionType type, ClientRegistryPtr server, std::function<void()> start) {
  std::unique_lock lock(mu_);
  serversByType_[type] = std::move(server);
  starts_[type] = std::move(start);
  logger_.Debugf("registered server for type {}", ConnectionTypeString(type));
}

std::pair<ClientRegistryPtr, bool> Manager::GetServer(ConnectionType type) {
  std::shared_lock lock(mu_);
  auto it = serversByType_.find(type);
  if (it == serversByType_.end()) return {nullptr, false};
  return {it->second, true};
}

std::vector<ClientRegistryPtr> Manager::GetAllServers() {
  std::shared_lock lock(mu_);
  std::vector<ClientRegistryPtr> out;
  for (auto& [t, s] : serversByType_) out.push_back(s);
  return out;
}

size_t Manager::ClientCount() {
  std::lock_guard lock(clientsMu_);
  return clients_.size();
}

ClientRegistryPtr Manager::ServerFor(const ClientPtr& client) {
  if (!client) return nullptr;
  return GetServer(client->GetConnectionType()).first;
}

void Manager::BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  logger_.Debugf("broadcasting to all clients, method: {}", method);
  for (auto& s : GetAllServers()) s->BroadcastClient(ctx, method, params);
}

void Manager::BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  logger_.Debugf("broadcasting with notify to all clients, method: {}", method);
  for (auto& s : GetAllServers()) s->BroadcastWithNotify(ctx, method, params);
}

std::vector<ClientPtr> Manager::GetClientList() {
  std::vector<ClientPtr> out;
  for (auto& s : GetAllServers()) {
    for (auto& c : s->GetClientList()) {
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
  }
  return out;
}

base::Result<definition::IdeConfig> Manager::GetIdeInfo(const ClientPtr& client) {
  auto server = ServerFor(client);
  if (!server) return base::Fail(Internal("client not found in any server"));
  if (!handler_) return base::Failf("cannot find current IDE type");
  return handler_->GetIdeInfo(client);
}

void Manager::Register(const ClientPtr& client) {
  std::lock_guard lock(clientsMu_);
  if (clients_.count(client)) {
    logger_.Warnf("client {} already registered, skipping", Ptr(client));
    return;
  }
  auto server = ServerFor(client);
  if (!server) {
    logger_.Errorf("no server found for client type {}, registration failed", ConnectionTypeString(client->GetConnectionType()));
    return;
  }
  server->Register(client);
  clients_[client] = true;
  logger_.Debugf("client {} registered to {} server", Ptr(client), ConnectionTypeString(client->GetConnectionType()));
  logger_.Infof("active client count now {}", clients_.size());
  if (clients_.size() == 1) {
    if (timer_ && timer_->Stop()) logger_.Debug("timer stopped due to first client");
    std::string type = ConnectionTypeString(client->GetConnectionType());
    stable::GoSafe(base::Background(), [type] {
      telemetry::Report("transport-connection-type", trace::NewTraceId(), {{"type", type}});
    }, stable::SceneSystem);
  }
}

void Manager::Unregister(const ClientPtr& client) {
  if (handler_) handler_->UnregisterClient(client);
  std::lock_guard lock(clientsMu_);
  if (!clients_.count(client)) {
    logger_.Warnf("client {} not registered, skipping", Ptr(client));
    return;
  }
  clients_.erase(client);
  if (auto server = ServerFor(client)) {
    server->Unregister(client);
    logger_.Debugf("client {} unregistered from {} server", Ptr(client), ConnectionTypeString(client->GetConnectionType()));
  } else {
    logger_.Errorf("no server found for client type {}, unregistration failed", ConnectionTypeString(client->GetConnectionType()));
  }
  logger_.Infof("active client count now {}", clients_.size());
  if (clients_.empty() && timer_) {
    timer_->Reset(IdleTimeout);
    logger_.Debugf("timer reset to idle timeout ({}s)", IdleTimeout.count());
  }
}

void Manager::Run(const std::shared_ptr<IdleTimer>& timer) {
  auto servers = GetAllServers();
  logger_.Infof("starting {} servers", servers.size());
  {
    std::lock_guard lock(clientsMu_);
    timer_ = timer;
  }
  std::vector<std::function<void()>> starts;
  {
    std::shared_lock lock(mu_);
    for (auto& [t, start] : starts_) starts.push_back(start);
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    logger_.Infof("starting server {}", i);
    if (starts[i]) starts[i]();  // each server runs its loop on a thread of its own
  }
  logger_.Info("all servers started");
}

std::shared_ptr<Manager> InitManagerInst(std::shared_ptr<Handler> handler) {
  auto m = std::make_shared<Manager>(std::move(handler));
  {
    std::lock_guard lock(g_mu);
    GlobalManager() = m;
  }
  SetManagerInst(m);
  return m;
}

void RegisterServerToManager(ConnectionType type, ClientRegistryPtr server, std::function<void()> start) {
  std::shared_ptr<Manager> m;
  {
    std::lock_guard lock(g_mu);
    m = GlobalManager();
  }
  if (m) m->RegisterServer(type, std::move(server), std::move(start));
}

}  // namespace kemor::core::transport::manager
