#pragma once
// One engine-to-client server in front of the websocket and IPC servers: passes each call to the server
// that owns the client's connection, keeps the set of connected clients and drives the idle timer.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/logging/logging.h"
#include "core/transport/comm_server.h"

namespace kemor::core::transport::manager {

// Outbound calls of these methods that succeed within 5 ms are not logged.
bool shouldSkipLogging(const std::string& method, base::Duration roundTrip);

class Manager : public CommServer {
 public:
  explicit Manager(std::shared_ptr<Handler> handler);

  void RegisterServer(ConnectionType type, CommServerPtr server);
  std::pair<CommServerPtr, bool> GetServer(ConnectionType type);
  std::vector<CommServerPtr> GetAllServers();
  // Number of clients registered through the manager.
  size_t ClientCount();

  void BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  void BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  void Forward(const ClientMessage& message) override;
  std::vector<ClientPtr> GetClientList() override;
  base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr& client) override;
  base::Status NotifyClient(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  base::Status NotifyToClient(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                              const RawMessage& params) override;
  void Register(const ClientPtr& client) override;
  void RemoveClients(const std::vector<ClientPtr>& clients) override;
  base::Status Reply(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                     const std::optional<Error>& err) override;
  base::Status RequestClient(const base::Context& ctx, const std::string& method, const RawMessage& params,
                             std::string* result, base::Duration timeout) override;
  base::Status RequestToWsClientWithTimeout(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                                            const RawMessage& params, std::string* result, base::Duration timeout) override;
  void Run(const std::shared_ptr<IdleTimer>& timer) override;
  void Unregister(const ClientPtr& client) override;

 private:
  CommServerPtr ServerFor(const ClientPtr& client);
  template <class Call>
  base::Status Outbound(const base::Context& ctx, const char* what, const ClientPtr& client, const std::string& method,
                        const CommServerPtr& server, Call&& call);

  std::shared_mutex mu_;
  std::map<ConnectionType, CommServerPtr> serversByType_;
  std::mutex clientsMu_;
  std::shared_ptr<IdleTimer> timer_;
  std::map<ClientPtr, bool> clients_;
  std::shared_ptr<Handler> handler_;
  common::logging::Logger logger_;
};

// Makes the process-wide manager and installs it as the manager and the engine-to-client server.
std::shared_ptr<Manager> InitManagerInst(std::shared_ptr<Handler> handler);
// Registers a server with the process-wide manager, when there is one.
void RegisterServerToManager(ConnectionType type, CommServerPtr server);

}  // namespace kemor::core::transport::manager
