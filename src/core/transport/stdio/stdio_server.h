#pragma once
// One JSON-RPC connection on the process's standard input and output: the single client is the process
// that started the engine.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/transport/comm_server.h"
#include "core/transport/rpc_conn.h"

namespace kemor::core::transport::stdio {

class Server : public ClientRegistry {
 public:
  // At the end of the input, how long the requests already read have to be answered.
  static constexpr std::chrono::milliseconds kDrainAtEnd{10000};

  // Called once when the connection ends: "end of stream" at the end of the input, else why it failed.
  using EndedFunc = std::function<void(const std::string& reason)>;

  // Starts reading `inFd` at once; writes go to `outFd` (standard input and output by default). Each request
  // runs as a guarded task and is answered on this connection. `onEnded` runs on the reader thread and must
  // not block.
  static std::shared_ptr<Server> NewStdioServer(std::shared_ptr<Handler> handler, int inFd = 0, int outFd = 1,
                                                EndedFunc onEnded = nullptr);
  ~Server() override;

  void Register(const ClientPtr&) override {}
  void Unregister(const ClientPtr&) override {}
  std::vector<ClientPtr> GetClientList() override { return {client_}; }
  // Notifications: this transport has no broadcast requests.
  void BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  void BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  ClientPtr DefaultClient() override { return client_; }

  const ClientPtr& Client() const { return client_; }
  const std::shared_ptr<RpcConn>& Conn() const { return conn_; }

 private:
  Server() = default;
  ClientPtr client_;
  std::shared_ptr<RpcConn> conn_;
};

}  // namespace kemor::core::transport::stdio
