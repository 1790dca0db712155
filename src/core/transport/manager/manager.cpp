#include "core/transport/manager/manager.h"

#include <algorithm>
#include <thread>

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

bool shouldSkipLogging(const std::string& method, base::Duration roundTrip) {
  static const char* ignoredMethods[] = {"chat/answer", "textDocument/editPredictAction", "session/update"};
  if (roundTrip > std::chrono::milliseconds(5)) return false;
  return std::any_of(std::begin(ignoredMethods), std::end(ignoredMethods), [&](const char* m) { return method == m; });
}

Manager::Manager(std::shared_ptr<Handler> handler) : handler_(std::move(handler)), logger_(logging::Named("|TransManager|")) {}

void Manager::RegisterServer(ConnectionType type, CommServerPtr server) {
  std::unique_lock lock(mu_);
  serversByType_[type] = std::move(server);
  logger_.Debugf("registered server for type {}", ConnectionTypeString(type));
}

std::pair<CommServerPtr, bool> Manager::GetServer(ConnectionType type) {
  std::shared_lock lock(mu_);
  auto it = serversByType_.find(type);
  if (it == serversByType_.end()) return {nullptr, false};
  return {it->second, true};
}

std::vector<CommServerPtr> Manager::GetAllServers() {
  std::shared_lock lock(mu_);
  std::vector<CommServerPtr> out;
  for (auto& [t, s] : serversByType_) out.push_back(s);
  return out;
}

size_t Manager::ClientCount() {
  std::lock_guard lock(clientsMu_);
  return clients_.size();
}

CommServerPtr Manager::ServerFor(const ClientPtr& client) {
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

void Manager::Forward(const ClientMessage& message) {
  logger_.Debugf("forwarding message from client {}", Ptr(message.client));
  auto server = ServerFor(message.client);
  std::string type = message.client ? ConnectionTypeString(message.client->GetConnectionType()) : "unknown";
  if (!server) {
    logger_.Errorf("no server found for client type {}, message forwarding failed", type);
    return;
  }
  server->Forward(message);
  logger_.Debugf("message forwarded to server for client type {}", type);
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
  return server->GetIdeInfo(client);
}

template <class Call>
base::Status Manager::Outbound(const base::Context& ctx, const char* what, const ClientPtr& client, const std::string& method,
                               const CommServerPtr& server, Call&& call) {
  auto log = logging::FromContext(ctx).Named("|Outbound|");
  auto begin = std::chrono::steady_clock::now();
  base::Status st = call(server);
  auto rt = std::chrono::steady_clock::now() - begin;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(rt).count();
  if (!st) {
    log.Errorf("{} {} {}, RT: {}us failed: {}", what, Ptr(client), method, us, st.error().String());
    return st;
  }
  if (!shouldSkipLogging(method, rt)) log.Debugf("{} {} {}, RT: {}us", what, Ptr(client), method, us);
  return base::Ok();
}

base::Status Manager::NotifyClient(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  auto client = GetClient(ctx);
  if (!client) return base::Fail(Internal("no client found in context"));
  return NotifyToClient(ctx, client, method, params);
}

base::Status Manager::NotifyToClient(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                                     const RawMessage& params) {
  auto server = ServerFor(client);
  if (!server) return base::Fail(Internal("client not found in any server"));
  return Outbound(ctx, "notify", client, method, server,
                  [&](const CommServerPtr& s) { return s->NotifyToClient(ctx, client, method, params); });
}

base::Status Manager::Reply(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                            const std::optional<Error>& err) {
  auto client = GetClient(ctx);
  if (!client) return base::Fail(Internal("no client found in context"));
  auto server = ServerFor(client);
  if (!server) return base::Fail(Internal("client not found in context"));
  return Outbound(ctx, "reply", client, request.Method, server,
                  [&](const CommServerPtr& s) { return s->Reply(ctx, request, result, err); });
}

base::Status Manager::RequestClient(const base::Context& ctx, const std::string& method, const RawMessage& params,
                                    std::string* result, base::Duration timeout) {
  auto client = GetClient(ctx);
  if (!client) return base::Fail(Internal("no client found in context"));
  return RequestToWsClientWithTimeout(ctx, client, method, params, result, timeout);
}

base::Status Manager::RequestToWsClientWithTimeout(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                                                   const RawMessage& params, std::string* result, base::Duration timeout) {
  auto server = ServerFor(client);
  if (!server) return base::Fail(Internal("client not found in any server"));
  return Outbound(ctx, "request", client, method, server, [&](const CommServerPtr& s) {
    return s->RequestToWsClientWithTimeout(ctx, client, method, params, result, timeout);
  });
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

void Manager::RemoveClients(const std::vector<ClientPtr>& clients) {
  logger_.Debugf("removing {} clients", clients.size());
  for (auto& s : GetAllServers()) s->RemoveClients(clients);
  std::lock_guard lock(clientsMu_);
  for (const auto& c : clients) clients_.erase(c);
}

void Manager::Run(const std::shared_ptr<IdleTimer>& timer) {
  auto servers = GetAllServers();
  logger_.Infof("starting {} servers", servers.size());
  {
    std::lock_guard lock(clientsMu_);
    timer_ = timer;
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    logger_.Infof("starting server {}", i);
    std::thread([s = servers[i], timer] { s->Run(timer); }).detach();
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

void RegisterServerToManager(ConnectionType type, CommServerPtr server) {
  std::shared_ptr<Manager> m;
  {
    std::lock_guard lock(g_mu);
    m = GlobalManager();
  }
  if (m) m->RegisterServer(type, std::move(server));
}

}  // namespace kemor::core::transport::manager
