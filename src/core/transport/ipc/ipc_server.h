#pragma once
// The JSON-RPC server on a unix-domain socket, its socket path, and the engine's own client of it.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

// Each accepted connection is one client, registered with the manager while it lasts; its requests run as
// guarded tasks and are answered on the connection that read them.
class IPCServer : public ClientRegistry, public std::enable_shared_from_this<IPCServer> {
 public:
  IPCServer(std::shared_ptr<Handler> handler, IPCServerConfig config);
  ~IPCServer() override;

  void Register(const ClientPtr&) override {}
  void Unregister(const ClientPtr&) override {}
  std::vector<ClientPtr> GetClientList() override;
  void BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  void BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) override;

  // Listens and runs the accept loop on a thread of the server's own; returns at once.
  void Start();
  // Stops the accept loop, closes the listener and removes the socket file; open connections are closed and
  // their end-of-connection tasks given up to a second to finish.
  void Stop();
  bool Running();
  // True once the socket accepts connections (until Stop).
  bool Listening() const { return listening_.load(); }
  const IPCServerConfig& Config() const { return config_; }

 private:
  void AcceptLoop();
  void Accepted(int fd);
  void Ended(const ClientPtr& client);
  void Broadcast(const base::Context& ctx, const std::string& method, const RawMessage& params, int kind);

  std::shared_ptr<Handler> handler_;
  IPCServerConfig config_;
  std::mutex mu_;  // running_ and the transport
  bool running_ = false;
  std::atomic<bool> listening_{false};
  DomainSocketTransport transport_;
  std::jthread acceptor_;
  std::mutex connsMu_;
  std::condition_variable connsCv_;
  int ending_ = 0;  // connections whose end-of-connection task has not finished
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
