#include "core/transport/ipc/ipc_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/trace/trace.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/conn_peer.h"
#include "core/transport/manager/manager.h"
#include "util/folders.h"

namespace kemor::core::transport::ipc {

namespace logging = common::logging;
namespace fs = std::filesystem;

namespace {

std::string CleanJoin(const std::string& dir, const std::string& name) {
  return (fs::path(dir) / name).lexically_normal().string();
}

std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

logging::Logger Log() { return logging::Default(); }

std::string Ptr(const ClientPtr& c) { return fmt::format("{}", static_cast<const void*>(c.get())); }

}  // namespace

std::string GenerateDomainSocketPath(const std::string& brand, const SocketPathInputs& in) {
  std::string p = CleanJoin(in.home, brand + ".sock");
  if (p.size() < domainSocketLengthLimit) return p;
  std::string file = fmt::format("{}-{}.sock", brand, in.pid);
  p = CleanJoin(in.tmpDir.empty() ? "/tmp" : in.tmpDir, file);
  if (p.size() < domainSocketLengthLimit) return p;
  if (!in.userHome.empty()) {
    std::string dir = CleanJoin(in.userHome, ".kemor");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      Log().Warnf("failed to create {}, err: {}", dir, ec.message());
    } else {
      fs::permissions(dir, fs::perms::owner_all, ec);
      p = CleanJoin(dir, file);
      if (p.size() < domainSocketLengthLimit) return p;
    }
  }
  return CleanJoin("/tmp", file);
}

std::string GenerateDomainSocketPath(const std::string& brand) {
  return GenerateDomainSocketPath(brand, {util::GetZarnHomePath(), EnvOr("TMPDIR"), EnvOr("HOME"), ::getpid()});
}

base::Result<IPCServerConfig> NewIPCServerConfig() { return IPCServerConfig{GenerateDomainSocketPath("kemor"), 0600}; }

// ---- transport -------------------------------------------------------------------------------------

DomainSocketTransport::~DomainSocketTransport() { (void)Close(); }

base::Status DomainSocketTransport::Listen(const IPCServerConfig& config) {
  std::lock_guard lock(mu_);
  if (config.Path.empty()) return base::Failf("invalid socket path for domain socket");
  socketPath_ = config.Path;
  Log().Infof("Starting Unix domain socket transport on: {}", socketPath_);
  std::error_code ec;
  auto dir = fs::path(socketPath_).parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return base::Failf("failed to create socket directory: {}", ec.message());
  }
  if (fs::exists(fs::symlink_status(socketPath_, ec))) {
    fs::remove(socketPath_, ec);
    if (ec) return base::Failf("failed to remove existing socket file {}: {}", socketPath_, ec.message());
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof(addr.sun_path)) return base::Failf("failed to listen on unix socket: path too long: {}", socketPath_);
  std::memcpy(addr.sun_path, socketPath_.data(), socketPath_.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Failf("failed to listen on unix socket: {}", std::strerror(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 128) != 0) {
    int e = errno;
    ::close(fd);
    return base::Failf("failed to listen on unix socket: {}", std::strerror(e));
  }
  mode_t perm = config.Permissions == 0 ? 0600 : config.Permissions;
  if (::chmod(socketPath_.c_str(), perm) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(socketPath_.c_str());
    return base::Failf("failed to set socket file permissions: {}", std::strerror(e));
  }
  listener_ = fd;
  Log().Info("Unix domain socket transport started successfully");
  return base::Ok();
}

base::Result<int> DomainSocketTransport::Accept() {
  int lfd;
  {
    std::lock_guard lock(mu_);
    lfd = listener_;
  }
  if (lfd < 0) return base::Failf("transport not listening");
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      Log().Info("Accepted new Unix domain socket connection");
      return fd;
    }
    if (errno == EINTR) continue;
    return base::Failf("failed to accept domain socket connection: {}", std::strerror(errno));
  }
}

base::Status DomainSocketTransport::Close() {
  std::lock_guard lock(mu_);
  base::Status st;
  // Only the transport that listened removes the file: after that it may belong to a newer listener.
  if (listener_ < 0) return st;
  ::shutdown(listener_, SHUT_RDWR);  // wakes a blocked accept
  if (::close(listener_) != 0) st = base::Failf("close: {}", std::strerror(errno));
  listener_ = -1;
  if (!socketPath_.empty()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(socketPath_, ec))) {
      fs::remove(socketPath_, ec);
      if (ec) Log().Errorf("Failed to remove socket file: {}", ec.message());
    }
  }
  return st;
}

std::string DomainSocketTransport::GetPath() {
  std::lock_guard lock(mu_);
  return socketPath_;
}

// ---- connections -----------------------------------------------------------------------------------

// ---- server ----------------------------------------------------------------------------------------

IPCServer::IPCServer(std::shared_ptr<Handler> handler, IPCServerConfig config)
    : handler_(std::move(handler)), config_(std::move(config)) {}

IPCServer::~IPCServer() { Stop(); }

bool IPCServer::Running() {
  std::lock_guard lock(mu_);
  return running_;
}

void IPCServer::Start() {
  std::lock_guard lock(mu_);
  if (running_ || acceptor_.joinable()) return;
  running_ = true;
  acceptor_ = std::jthread([this] { AcceptLoop(); });
}

void IPCServer::AcceptLoop() {
  base::Status listened;
  {
    // under mu_: a Stop that comes first is seen, one that comes later closes what was opened
    std::lock_guard lock(mu_);
    if (!running_) return;
    listened = transport_.Listen(config_);
    if (!listened) running_ = false;
  }
  if (!listened) {
    Log().Errorf("Failed to start IPC transport: {}", listened.error().String());
    std::string path = config_.Path, err = listened.error().String();
    stable::GoSafe(base::Background(), [path, err] {
      telemetry::Report("transport-bind-ipc-failed", trace::NewTraceId(), {{"ipcServerPath", path}, {"err", err}});
    }, stable::SceneSystem);
    return;
  }
  listening_.store(true);
  Log().Infof("IPC server listening on: {}", config_.Path);
  for (;;) {
    auto connLog = logging::Named("|Connection|").With({{"traceId", nlohmann::json(trace::NewTraceId()).dump()}});
    auto fd = transport_.Accept();
    if (!fd) {
      if (!Running()) break;
      connLog.Errorf("Failed to accept IPC connection: {}", fd.error().String());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // e.g. out of descriptors: do not spin
      continue;
    }
    connLog.Info("New IPC connection established");
    Accepted(*fd);
  }
  listening_.store(false);
  std::lock_guard lock(mu_);
  (void)transport_.Close();
  running_ = false;
}

void IPCServer::Stop() {
  listening_.store(false);
  {
    std::lock_guard lock(mu_);
    running_ = false;
    (void)transport_.Close();  // wakes the accept loop
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::map<ClientPtr, std::shared_ptr<RpcConn>> conns;
  {
    std::lock_guard lock(connsMu_);
    conns = clientConns_;
  }
  for (auto& [c, conn] : conns) conn->Close();
  for (auto& [c, conn] : conns) conn->Wait();
  std::unique_lock lock(connsMu_);
  connsCv_.wait_for(lock, std::chrono::seconds(1), [&] { return ending_ == 0; });
}

void IPCServer::Accepted(int fd) {
  auto client = std::make_shared<Client>(ConnectionTypeIPC);
  auto peer = std::make_shared<ConnPeer>(client.get());
  client->Bind(peer);
  if (auto m = ManagerInst()) m->Register(client);
  auto handler = handler_;
  base::Context parent = logging::WithLogger(base::Background(), logging::Named("|Connection|"));
  std::weak_ptr<IPCServer> weak = weak_from_this();
  RpcConn::Options options{Dialect::IPC, logging::Named("rpc-handler"), FrameReader::kMaxFrame, [weak, client] {
                             if (auto self = weak.lock()) self->Ended(client);
                           }};
  if (handler) options.answersAtOnce = [handler](const WireRequest& r) { return handler->AnswersAtOnce(r.Method); };
  auto conn = RpcConn::Create(parent, std::make_shared<FdStream>(fd, fd, true), std::move(options),
                              [client, handler](const base::Context& connCtx, WireRequest req) {
                                // the request's context carries its client, whose peer answers on this connection
                                DeliverGuarded(handler, WithClient(connCtx, client), std::move(req));
                              });
  peer->Attach(conn);
  {
    std::lock_guard lock(connsMu_);
    clientConns_[client] = conn;
    ++ending_;
  }
  conn->Begin();  // only now: a request read earlier could not be answered
  Log().Infof("IPC connection handler started for client {}", Ptr(client));
}

// On the connection's reader thread, once it has ended.
void IPCServer::Ended(const ClientPtr& client) {
  std::shared_ptr<RpcConn> conn;
  {
    std::lock_guard lock(connsMu_);
    if (auto it = clientConns_.find(client); it != clientConns_.end()) {
      conn = std::move(it->second);
      clientConns_.erase(it);
    }
  }
  client->Close();
  if (auto m = ManagerInst()) m->Unregister(client);
  Log().Infof("IPC connection closed for client {}", Ptr(client));
  if (conn) conn->Close();
  std::lock_guard lock(connsMu_);
  --ending_;
  connsCv_.notify_all();
}

std::vector<ClientPtr> IPCServer::GetClientList() {
  std::lock_guard lock(connsMu_);
  std::vector<ClientPtr> out;
  for (auto& [c, conn] : clientConns_) out.push_back(c);
  return out;
}

void IPCServer::BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  Broadcast(ctx, method, params, broadCastMethodCall);
}

void IPCServer::BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  Broadcast(ctx, method, params, broadCastMethodNotify);
}

void IPCServer::Broadcast(const base::Context& ctx, const std::string& method, const RawMessage& params, int kind) {
  auto log = logging::FromContext(ctx).Named("|Outbound| (ipc)");
  const char* kindText = kind == broadCastMethodCall ? "call" : "notify";
  try {
    std::map<ClientPtr, std::shared_ptr<RpcConn>> snapshot;
    {
      std::lock_guard lock(connsMu_);
      snapshot = clientConns_;
    }
    struct Tally {
      std::mutex mu;
      std::condition_variable cv;
      size_t left = 0;
      int ok = 0, failed = 0;
    };
    auto tally = std::make_shared<Tally>();
    tally->left = snapshot.size();
    for (auto& [client, conn] : snapshot) {
      stable::GoSafe(ctx, [=, client = client, conn = conn] {
        auto [callCtx, cancel] = base::WithTimeout(ctx, ClientTimeout);
        auto begin = std::chrono::steady_clock::now();
        base::Status st;
        if (kind == broadCastMethodNotify) {
          st = conn->Notify(method, params);
        } else {
          auto r = conn->Call(callCtx, method, params);
          if (!r) st = base::Fail(r.error());
        }
        cancel();
        auto rt = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
        if (!st) {
          log.Errorf("broadcast({}) {} {}, RT: {}us, failed: {}", kindText, Ptr(client), method, rt.count(), st.error().String());
        } else {
          log.Debugf("broadcast({}) {} {}, RT: {}us", kindText, Ptr(client), method, rt.count());
        }
        std::lock_guard lock(tally->mu);
        (st ? tally->ok : tally->failed)++;
        if (--tally->left == 0) tally->cv.notify_all();
      }, stable::SceneSystem);
    }
    std::unique_lock lock(tally->mu);
    tally->cv.wait(lock, [&] { return tally->left == 0; });
    log.Infof("broadcast({}) method: {}, {} clients, {} success, {} failed", kindText, method, snapshot.size(), tally->ok,
              tally->failed);
  } catch (...) {
    log.Errorf("Panic recovered in broadcast({}): method: {}, params: {}, {}", kindText, method, params.value_or(""),
               errors::GetRecoverMessage(std::current_exception()));
  }
}

// ---- the engine's own client -----------------------------------------------------------------------

base::Status IPCClient::Connect(const base::Context&) {
  std::lock_guard lock(mu_);
  if (conn_) return base::Failf("client already connected");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (serverPath_.size() >= sizeof(addr.sun_path)) return base::Failf("failed to connect to IPC server: path too long");
  std::memcpy(addr.sun_path, serverPath_.data(), serverPath_.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Failf("failed to connect to IPC server: {}", std::strerror(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    int e = errno;
    ::close(fd);
    return base::Failf("failed to connect to IPC server: {}", std::strerror(e));
  }
  // requests and notifications from the engine are ignored
  conn_ = RpcConn::Start(base::Background(), std::make_shared<FdStream>(fd, fd, true), {Dialect::IPC, logging::Logger(), FrameReader::kMaxFrame},
                         nullptr);
  return base::Ok();
}

base::Result<std::string> IPCClient::Call(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  std::shared_ptr<RpcConn> conn;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
  }
  if (!conn) return base::Failf("client not connected");
  return conn->Call(ctx, method, params);
}

base::Status IPCClient::Close() {
  std::shared_ptr<RpcConn> conn;
  {
    std::lock_guard lock(mu_);
    conn.swap(conn_);
  }
  if (conn) {
    conn->Close();
    conn->Wait();
  }
  return base::Ok();
}

}  // namespace kemor::core::transport::ipc
