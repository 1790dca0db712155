#include "bootstrap/modules/communication_servers.h"

#include "auth/login_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/trace/trace.h"
#include "core/transport/handler/http/routes.h"
#include "core/transport/handler/rpc/rpc.h"
#include "core/transport/handler/websocket/websocket_serve.h"
#include "core/transport/websocket_server.h"
#include "core/transport/ipc/ipc_server.h"
#include "core/transport/manager/manager.h"
#include "core/transport/stdio/stdio_server.h"
#include "global/global.h"
#include "util/atomic_file.h"
#include "util/folders.h"

namespace kemor::bootstrap::modules {

namespace logging = common::logging;
namespace transport = core::transport;
namespace fs = std::filesystem;

// ---- info files ------------------------------------------------------------------------------------

std::string InfoFileText(int wsPort, int pid, const std::string& ipcPath, bool pluginForm) {
  if (pluginForm) return fmt::format("{}\n{}\n", wsPort, pid);
  return fmt::format("{}\n{}\n{}\n", wsPort, pid, ipcPath);
}

std::string InfoJsonText(int wsPort, int pid, const std::string& ipcPath) {
  nlohmann::ordered_json j{{"websocketPort", wsPort}, {"pid", pid}, {"ipcServerPath", ipcPath}, {"isDev", false}};
  return j.dump();
}

namespace {

// Restores .info.json while the engine runs: every 5 s for the first six ticks, then every 30 s.
class InfoFileWatcher {
 public:
  InfoFileWatcher(std::string path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
  void Start() {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    thread_ = std::thread([this] { Run(); });
  }
  void StopAndJoin() {
    if (cancel_) cancel_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    auto log = logging::Named("|info_file_watcher|");
    try {
      int ticks = 0;
      for (;;) {
        auto period = ticks < 6 ? std::chrono::seconds(5) : std::chrono::seconds(30);
        if (!base::SleepFor(ctx_, period)) break;
        ++ticks;
        Check(log);
      }
      log.Info("info file watcher stopped");
    } catch (...) {
      log.Errorf("Panic recovered in watchInfoFiles: {}", core::errors::GetRecoverMessage(std::current_exception()));
    }
  }
  void Check(const logging::Logger& log) {
    std::error_code ec;
    bool rewrite = false;
    if (!fs::exists(path_, ec)) {
      log.Warn(".info.json file not found, recreating...");
      rewrite = true;
    } else {
      std::ifstream in(path_, std::ios::binary);
      if (!in) {
        log.Warnf("Failed to read .info.json file: {}, will recreate", std::strerror(errno));
        rewrite = true;
      } else {
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str() != bytes_) {
          log.Warn(".info.json file content mismatch, recreating...");
          rewrite = true;
        }
      }
    }
    if (!rewrite) return;
    if (auto st = util::WriteFileAtomic(path_, bytes_); !st) {
      log.Errorf("Failed to recreate .info.json file: {}", st.error().String());
    } else {
      log.Info(".info.json file recreated successfully");
    }
  }
  std::string path_, bytes_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::thread thread_;
};

}  // namespace

// ---- module ----------------------------------------------------------------------------------------

CommunicationServersModule::CommunicationServersModule(std::string workDir, bool remoteAgentMode, std::string transportType,
                                                       base::Chan<std::string> quitChan, int stdinFd, int stdoutFd)
    : workDir_(std::move(workDir)),
      remoteAgentMode_(remoteAgentMode),
      transportType_(std::move(transportType)),
      quitChan_(std::move(quitChan)),
      stdinFd_(stdinFd),
      stdoutFd_(stdoutFd) {}

CommunicationServersModule::~CommunicationServersModule() {
  if (cleanInfoFn_) cleanInfoFn_();
  if (tranServInfo_.ServerTimer) tranServInfo_.ServerTimer->Stop();
  if (ipcServer_) ipcServer_->Stop();
  if (wsServer_) wsServer_->Stop();
  if (wsListener_) wsListener_->Stop();
  if (httpServer_) httpServer_->Stop();
  if (profileServer_) profileServer_->Stop();
}

base::Duration CommunicationServersModule::GetServerTimeout() const {
  if (remoteAgentMode_ || transportType_ == "stdio") return transport::IdleUnlimitedTimeout;
  return transport::IdleTimeout;
}

void CommunicationServersModule::NotifyQuit(const std::string& reason) {
  quitChan_.TrySend(reason);
}

void CommunicationServersModule::OnIdleTimeout(const logging::Logger& log) {
  // only the default pair of servers quits for idleness
  if (!transportType_.empty() && transportType_ != "websocket") return;
  log.Info("No connected client, quit automatically");
  NotifyQuit("server timeout");
}

base::Status CommunicationServersModule::Start(const base::Context& ctx) {
  auto log = logging::FromContext(ctx);
  webViewCm_ = auth::InitWebViewClientManager();

  namespace rpc = core::transport::handler::rpc;
  auto zarn = rpc::NewZarnServer(rpc::InitializeProcessors(workDir_), remoteAgentMode_);
  rpc::SetZarnServerInst(zarn);

  std::shared_ptr<transport::IdleTimer> timer;
  if (transportType_ != "stdio") {
    timer = std::make_shared<transport::IdleTimer>(GetServerTimeout(), [this, log] { OnIdleTimeout(log); });
  }
  std::shared_ptr<transport::Handler> handler = zarn;
  if (holdUntil_) handler = std::make_shared<transport::GatedHandler>(zarn, *holdUntil_);
  auto info = StartTransportServer(handler, timer, log);
  if (!info) {
    log.Errorf("failed to start transport server: {}", info.error().String());
    NotifyQuit("failed to start transport server: " + info.error().String());
    return base::Fail(info.error().Wrap("failed to start transport server"));
  }
  tranServInfo_ = *info;
  // The local servers of the login and profile pages start once the link listens: requests other than the
  // at-once ones wait for every module, and so for them.
  StartHttpServer(log);
  StartProfileServer(log);

  auto clean = WriteInfoFile(tranServInfo_.WsPort, static_cast<int>(::getpid()), tranServInfo_.IpcServerPath, log);
  if (!clean) {
    log.Errorf("failed to write info file: {}", clean.error().String());
    NotifyQuit("failed to write info file: " + clean.error().String());
    return base::Fail(clean.error().Wrap("failed to write info file"));
  }
  cleanInfoFn_ = *clean;
  log.Infof("Communication servers ready - WebSocket: {}, HTTP: {}, IPC: {}", tranServInfo_.WsPort, global::HttpPort,
            tranServInfo_.IpcServerPath);
  log.Info("Server is ready");
  return base::Ok();
}

void CommunicationServersModule::StartHttpServer(const logging::Logger& log) {
  namespace http = core::transport::handler::http;
  auto keepAuthServer = [this](int port) {
    auth::SetAuthServer(std::make_shared<auth::HttpServer>(port, webViewCm_));
    (void)auth::PollingManager();  // its worker runs from start-up
  };
  if (global::IsReleaseVersion() && global::IsBuildForIde()) {
    log.Info("skip http auth server for ide");
    global::HttpPort = -1;
    keepAuthServer(-1);
    return;
  }
  auto [first, last] = util::GetHttpPortRange();
  int port = util::GetFreePort(static_cast<int>(global::HttpPort), first, last, 10);
  if (port == 0) {
    log.Warn("failed to get port for http auth server, skip it");
    global::HttpPort = 0;
    keepAuthServer(0);
    return;
  }
  httpServer_ = std::make_shared<http::RouteListener>(http::CreateHttpServer(http::NewAuthHttpHandler()), [] {
    return std::set<int>{static_cast<int>(global::SocketPort), static_cast<int>(global::ProfileWebsocketPort)};
  });
  if (auto st = httpServer_->Start(port); !st) {
    // the port was taken after it was found free
    log.Warnf("Local http server down, ignore it. err: {}", st.error().String());
    httpServer_.reset();
    port = 0;
  }
  global::HttpPort = port;
  keepAuthServer(port);
  if (port > 0) log.Infof("Using http server: {}", port);
}

void CommunicationServersModule::StartProfileServer(const logging::Logger& log) {
  namespace http = core::transport::handler::http;
  if (global::IsReleaseVersion() && global::IsBuildForIde()) {
    log.Info("skip profile server for ide");
    global::ProfileWebsocketPort = 0;
    return;
  }
  auto [first, last] = util::GetHttpPortRange();
  int port = util::GetFreePort(kProfilePreferredPort, first, last, 10);
  if (port == 0) {
    log.Warn("failed to get port for profile server, skip it");
    global::ProfileWebsocketPort = 0;
    return;
  }
  profileServer_ = std::make_shared<http::RouteListener>(http::CreateProfileHandler(http::NewAuthHttpHandler()), [] {
    return std::set<int>{static_cast<int>(global::SocketPort), static_cast<int>(global::HttpPort)};
  });
  if (auto st = profileServer_->Start(port); !st) {
    log.Warnf("Local profile server down, ignore it. err: {}", st.error().String());
    profileServer_.reset();
    port = 0;
  }
  global::ProfileWebsocketPort = port;
  if (port > 0) log.Infof("Using profile websocket channel: {}", port);
}

base::Result<TransportServerInfo> CommunicationServersModule::StartTransportServer(
    const std::shared_ptr<transport::Handler>& handler, const std::shared_ptr<transport::IdleTimer>& timer,
    const logging::Logger& log) {
  if (transportType_ == "stdio") {
    log.Info("Using stdio channel");
    // the end of the input (or a broken stream) ends the engine through its normal clean-up
    auto quit = quitChan_;
    auto server = transport::stdio::Server::NewStdioServer(handler, stdinFd_, stdoutFd_, [quit](const std::string& reason) mutable {
      quit.TrySend(reason == "end of stream" ? std::string("stdio input ended") : "stdio connection failed: " + reason);
    });
    stdioServer_ = server;
    transport::SetWsInst(server);
    return TransportServerInfo{};
  }
  TransportServerInfo info;
  info.ServerTimer = timer;
  auto mgr = transport::manager::InitManagerInst(handler);
  auto [wsFirst, wsLast] = util::GetWebsocketPortRange();
  info.WsPort = util::GetFreePort(static_cast<int>(global::SocketPort), wsFirst, wsLast, 10);
  if (info.WsPort == 0) {
    log.Error("Failed to found a free websocket port");
    core::telemetry::Report("transport-bind-port-failed", core::trace::NewTraceId(), {{"port", "56510"}, {"type", "websocket"}});
  }
  wsServer_ = transport::NewWebsocketServer(handler);
  transport::manager::RegisterServerToManager(transport::ConnectionTypeWebSocket, wsServer_);
  auto config = transport::ipc::NewIPCServerConfig();
  if (!config) {
    log.Errorf("Failed to initialize IPC server: {}", config.error().String());
    return base::Fail(config.error());
  }
  info.IpcServerPath = config->Path;
  ipcServer_ = std::make_shared<transport::ipc::IPCServer>(handler, *config);
  std::weak_ptr<transport::ipc::IPCServer> ipc = ipcServer_;
  transport::manager::RegisterServerToManager(transport::ConnectionTypeIPC, ipcServer_, [ipc] {
    if (auto s = ipc.lock()) s->Start();
  });
  mgr->Run(timer);
  if (info.WsPort > 0) {
    // pages of the engine's own login and profile servers may open the link
    wsListener_ = std::make_shared<transport::handler::websocket::WebsocketListener>(wsServer_, [] {
      return std::set<int>{static_cast<int>(global::HttpPort), static_cast<int>(global::ProfileWebsocketPort)};
    });
    if (auto st = wsListener_->Start(info.WsPort); !st) {
      // the port was taken after it was found free: clients use the socket
      log.Warnf("Local ws server down: {}, ignore it", st.error().String());
      info.WsPort = 0;
    }
  }
  // Wait (briefly) until the socket accepts, so the info files never announce a socket that refuses.
  for (int i = 0; i < 1000 && !ipcServer_->Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return info;
}

base::Result<std::function<void()>> CommunicationServersModule::WriteInfoFile(int wsPort, int pid, const std::string& ipcPath,
                                                                             const logging::Logger& log) {
  std::string infoPath = workDir_ + "/.info";
  std::string jsonPath = workDir_ + "/.info.json";
  if (auto st = util::WriteFileAtomic(infoPath, InfoFileText(wsPort, pid, ipcPath, global::IsBuildForPlugin())); !st) {
    log.Errorf("unable to write process info: {}", st.error().String());
    return base::Fail(st.error());
  }
  std::string bytes = InfoJsonText(wsPort, pid, ipcPath);
  if (auto st = util::WriteFileAtomic(jsonPath, bytes); !st) {
    log.Errorf("unable to write process .info.json: {}", st.error().String());
    return base::Fail(st.error());
  }
  log.Info("info file created.");
  auto watcher = std::make_shared<InfoFileWatcher>(jsonPath, bytes);
  watcher->Start();
  return std::function<void()>([watcher, infoPath, jsonPath, log] {
    watcher->StopAndJoin();
    std::error_code ec;
    if (fs::exists(infoPath, ec)) {
      if (!fs::remove(infoPath, ec)) {
        log.Warnf("Failed to remove info file: {}", ec.message());
      } else {
        log.Info(".info file removed when exit");
      }
    }
    if (fs::exists(jsonPath, ec)) {
      if (!fs::remove(jsonPath, ec)) {
        log.Warnf("failed to remove .info.json file: {}", ec.message());
      } else {
        log.Info(".info.json file removed when exit");
      }
    }
  });
}

base::Status CommunicationServersModule::Stop(const base::Context& ctx) {
  if (cleanInfoFn_) {
    auto fn = std::move(cleanInfoFn_);
    cleanInfoFn_ = nullptr;
    fn();
  }
  if (tranServInfo_.ServerTimer) tranServInfo_.ServerTimer->Stop();
  // Closing the socket at shutdown removes its file; a file left by a crash is replaced at the next start.
  if (ipcServer_) ipcServer_->Stop();
  if (wsServer_) wsServer_->Stop();
  if (wsListener_) wsListener_->Stop();
  if (httpServer_) httpServer_->Stop();
  if (profileServer_) profileServer_->Stop();
  if (webViewCm_) webViewCm_->Stop();
  logging::FromContext(ctx).Info("Communication servers stopped");
  return base::Ok();
}

}  // namespace kemor::bootstrap::modules
