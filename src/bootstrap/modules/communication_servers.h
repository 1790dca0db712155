#pragma once
// Opens, announces and closes what local clients connect to: the JSON-RPC transport servers (the IPC server
// under the transport manager, or a single stdio connection), the idle timer that ends an engine nobody
// uses, and the info files in the work folder; the login HTTP server, the profile page's server and the
// websocket listener on 127.0.0.1.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/chan.h"
#include "bootstrap/bootstrap.h"
#include "core/transport/comm_server.h"

namespace kemor::core::transport {
class WebsocketServer;
}
namespace kemor::core::transport::handler::websocket {
class WebsocketListener;
}
namespace kemor::core::transport::handler::http {
class RouteListener;
}
namespace kemor::core::transport::ipc {
class IPCServer;
}
namespace kemor::auth {
class WebViewClientManager;
}

namespace kemor::bootstrap::modules {

// The profile server's port when free; else one of the HTTP range.
inline constexpr int kProfilePreferredPort = 58510;

struct TransportServerInfo {
  int WsPort = 0;
  std::string IpcServerPath;
  std::shared_ptr<core::transport::IdleTimer> ServerTimer;
};

// .info and .info.json contents.
std::string InfoFileText(int wsPort, int pid, const std::string& ipcPath, bool pluginForm);
std::string InfoJsonText(int wsPort, int pid, const std::string& ipcPath);

class CommunicationServersModule : public Module {
 public:
  // quitChan receives why the engine must close; a reason is dropped when one is already waiting, so
  // give it room for one.
  CommunicationServersModule(std::string workDir, bool remoteAgentMode, std::string transportType,
                             base::Chan<std::string> quitChan, int stdinFd = 0, int stdoutFd = 1);
  ~CommunicationServersModule() override;
  ModuleName Name() const override { return "communication_servers"; }
  base::Status Start(const base::Context& ctx) override;
  base::Status Stop(const base::Context& ctx) override;
  const base::Chan<std::string>& GetQuitChan() const { return quitChan_; }
  // Before Start: the link holds every request but the at-once ones until `started` is closed.
  void HoldRequestsUntil(base::Chan<bool> started) { holdUntil_ = std::move(started); }
  const TransportServerInfo& TransportInfo() const { return tranServInfo_; }

 private:
  base::Duration GetServerTimeout() const;
  base::Result<TransportServerInfo> StartTransportServer(const std::shared_ptr<core::transport::Handler>& handler,
                                                         const std::shared_ptr<core::transport::IdleTimer>& timer,
                                                         const common::logging::Logger& log);
  base::Result<std::function<void()>> WriteInfoFile(int wsPort, int pid, const std::string& ipcPath,
                                                    const common::logging::Logger& log);
  void NotifyQuit(const std::string& reason);
  // The login server on 127.0.0.1; sets the process-wide HTTP port (-1 skipped, 0 none found).
  void StartHttpServer(const common::logging::Logger& log);
  // The profile page's websocket server on 127.0.0.1; sets the process-wide profile port (0: none).
  void StartProfileServer(const common::logging::Logger& log);
  void OnIdleTimeout(const common::logging::Logger& log);

  std::string workDir_;
  bool remoteAgentMode_;
  std::string transportType_;
  base::Chan<std::string> quitChan_;
  int stdinFd_, stdoutFd_;
  TransportServerInfo tranServInfo_;
  std::function<void()> cleanInfoFn_;
  std::shared_ptr<core::transport::ipc::IPCServer> ipcServer_;
  std::shared_ptr<core::transport::WebsocketServer> wsServer_;
  std::shared_ptr<core::transport::handler::http::RouteListener> httpServer_;
  std::shared_ptr<core::transport::handler::http::RouteListener> profileServer_;
  std::shared_ptr<auth::WebViewClientManager> webViewCm_;
  std::shared_ptr<core::transport::handler::websocket::WebsocketListener> wsListener_;
  std::shared_ptr<core::transport::ClientRegistry> stdioServer_;
  std::optional<base::Chan<bool>> holdUntil_;
};

}  // namespace kemor::bootstrap::modules
