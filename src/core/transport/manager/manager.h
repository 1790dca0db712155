#pragma once
// The registry in front of the websocket and IPC servers: keeps the set of connected clients, broadcasts
// through every server, starts them and drives the idle timer.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/logging/logging.h"
#include "core/transport/comm_server.h"

namespace kemor::core::transport::manager {

using transport::shouldSkipLogging;

class Manager : public ClientRegistry {
 public:
  explicit Manager(std::shared_ptr<Handler> handler);

  // `start` (may be empty) starts the server's own loop when the manager runs.
  void RegisterServer(ConnectionType type, ClientRegistryPtr server, std::function<void()> start = {});
  std::pair<ClientRegistryPtr, bool> GetServer(ConnectionType type);
  std::vector<ClientRegistryPtr> GetAllServers();
  // Number of clients registered through the manager.
  size_t ClientCount();
  base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr& client);

  void Register(const ClientPtr& client) override;
  void Unregister(const ClientPtr& client) override;
  std::vector<ClientPtr> GetClientList() override;
  void BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  void BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) override;

  // Takes the idle timer and starts the registered servers; returns at once.
  void Run(const std::shared_ptr<IdleTimer>& timer);

 private:
  ClientRegistryPtr ServerFor(const ClientPtr& client);

  std::shared_mutex mu_;
  std::map<ConnectionType, ClientRegistryPtr> serversByType_;
  std::map<ConnectionType, std::function<void()>> starts_;
  std::mutex clientsMu_;
  std::shared_ptr<IdleTimer> timer_;
  std::map<ClientPtr, bool> clients_;
  std::shared_ptr<Handler> handler_;
  common::logging::Logger logger_;
};

// Makes the process-wide manager and installs it as the manager and the engine-to-client server.
std::shared_ptr<Manager> InitManagerInst(std::shared_ptr<Handler> handler);
// Registers a server with the process-wide manager, when there is one.
void RegisterServerToManager(ConnectionType type, ClientRegistryPtr server, std::function<void()> start = {});

}  // namespace kemor::core::transport::manager
