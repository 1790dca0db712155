#pragma once
// The JSON-RPC server on a unix-domain socket, its socket path, and the engine's own client of it.

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/transport/comm_server.h"
#include "core/transport/rpc_conn.h"

namespace kemor::core::transport::ipc {

inline constexpr size_t domainSocketLengthLimit = 104;
inline constexpr int broadCastMethodCall = 0;
inline constexpr int broadCastMethodNotify = 1;

struct IPCServerConfig {
  std::string Path;
  mode_t Permissions = 0600;
};

// Where the socket goes: <home>/<brand>.sock when shorter than the limit, else <tmp>/<brand>-<pid>.sock,
// else ~/.kemor/<brand>-<pid>.sock, else /tmp/<brand>-<pid>.sock.
struct SocketPathInputs {
  std::string home;      // the engine's home folder
  std::string tmpDir;    // TMPDIR, may be empty
  std::string userHome;  // the user's home folder, may be empty
  pid_t pid = 0;
};
std::string GenerateDomainSocketPath(const std::string& brand, const SocketPathInputs& in);
std::string GenerateDomainSocketPath(const std::string& brand);

base::Result<IPCServerConfig> NewIPCServerConfig();

// The listening socket.
class DomainSocketTransport {
 public:
  ~DomainSocketTransport();
  base::Status Listen(const IPCServerConfig& config);
  // A connected socket (descriptor) or an error; fails once closed.
  base::Result<int> Accept();
  base::Status Close();
  std::string GetPath();

 private:
  std::mutex mu_;
  int listener_ = -1;
  std::string socketPath_;
};

class IPCServer : public CommServer, public std::enable_shared_from_this<IPCServer> {
 public:
  IPCServer(std::shared_ptr<Handler> handler, IPCServerConfig config);
  ~IPCServer() override;

  void BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  void BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  void Forward(const ClientMessage&) override {}
  std::vector<ClientPtr> GetClientList() override;
  base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr& client) override;
  base::Status NotifyClient(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  base::Status NotifyToClient(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                              const RawMessage& params) override;
  void Register(const ClientPtr&) override {}
  void RemoveClients(const std::vector<ClientPtr>& clients) override;
  base::Status Reply(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                     const std::optional<Error>& err) override;
  base::Status RequestClient(const base::Context& ctx, const std::string& method, const RawMessage& params,
                             std::string* result, base::Duration timeout) override;
  base::Status RequestToWsClientWithTimeout(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                                            const RawMessage& params, std::string* result, base::Duration timeout) override;
  // The accept loop; returns when the server is stopped or cannot listen.
  void Run(const std::shared_ptr<IdleTimer>& timer) override;
  void Unregister(const ClientPtr&) override {}

  // Stops the accept loop, closes the listener and removes the socket file; open connections are closed.
  void Stop();
  bool Running();
  // True once the socket accepts connections (until Stop).
  bool Listening() const { return listening_.load(); }
  const IPCServerConfig& Config() const { return config_; }

 private:
  void HandleConnection(int fd);
  void Broadcast(const base::Context& ctx, const std::string& method, const RawMessage& params, int kind);
  base::Result<std::shared_ptr<RpcConn>> ConnFor(const ClientPtr& client);

  std::shared_ptr<Handler> handler_;
  IPCServerConfig config_;
  std::mutex mu_;  // running_ and the transport
  bool running_ = false;
  std::atomic<bool> listening_{false};
  DomainSocketTransport transport_;
  std::mutex connsMu_;
  std::map<ClientPtr, std::shared_ptr<RpcConn>> clientConns_;
};

// The engine's own client of a running engine's socket.
class IPCClient {
 public:
  explicit IPCClient(std::string serverPath) : serverPath_(std::move(serverPath)) {}
  ~IPCClient() { Close(); }
  base::Status Connect(const base::Context& ctx);
  // The answer's result as JSON text.
  base::Result<std::string> Call(const base::Context& ctx, const std::string& method, const RawMessage& params);
  base::Status Close();

 private:
  std::string serverPath_;
  std::mutex mu_;
  std::shared_ptr<RpcConn> conn_;
};

}  // namespace kemor::core::transport::ipc
