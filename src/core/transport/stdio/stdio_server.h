#pragma once
// One JSON-RPC connection on the process's standard input and output: the single client is the process
// that started the engine.

#include <memory>

#include "core/transport/comm_server.h"
#include "core/transport/rpc_conn.h"

namespace kemor::core::transport::stdio {

class Server : public CommServer {
 public:
  // Starts reading `inFd` at once; writes go to `outFd` (standard input and output by default).
  static std::shared_ptr<Server> NewStdioServer(std::shared_ptr<Handler> handler, int inFd = 0, int outFd = 1);
  ~Server() override;

  void BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  void BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  void Forward(const ClientMessage&) override {}
  std::vector<ClientPtr> GetClientList() override { return {client_}; }
  base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr& client) override;
  base::Status NotifyClient(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  base::Status NotifyToClient(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                              const RawMessage& params) override;
  void Register(const ClientPtr&) override {}
  void RemoveClients(const std::vector<ClientPtr>&) override {}
  base::Status Reply(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                     const std::optional<Error>& err) override;
  base::Status RequestClient(const base::Context& ctx, const std::string& method, const RawMessage& params,
                             std::string* result, base::Duration timeout) override;
  base::Status RequestToWsClientWithTimeout(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                                            const RawMessage& params, std::string* result, base::Duration timeout) override;
  void Run(const std::shared_ptr<IdleTimer>&) override {}
  void Unregister(const ClientPtr&) override {}

  const std::shared_ptr<RpcConn>& Conn() const { return conn_; }

 private:
  Server() = default;
  base::Status Request(const base::Context& ctx, const std::string& method, const RawMessage& params, std::string* result,
                       base::Duration timeout);
  ClientPtr client_;
  std::shared_ptr<Handler> handler_;
  std::shared_ptr<RpcConn> conn_;
};

}  // namespace kemor::core::transport::stdio
