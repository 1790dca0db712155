#pragma once
// The listener of the websocket link on 127.0.0.1: upgrades every admitted request, whatever its path, to
// a websocket connection served by the websocket server; a request that is no upgrade gets 400.

#include <functional>
#include <memory>
#include <set>

#include "base/result.h"
#include "core/transport/websocket_server.h"

namespace kemor::core::transport::handler::websocket {

class WebsocketListener {
 public:
  // `originPorts` names the ports of the engine's other loopback pages that may open the link.
  explicit WebsocketListener(std::shared_ptr<WebsocketServer> server, std::function<std::set<int>()> originPorts = {});
  ~WebsocketListener();
  // Listens on 127.0.0.1:port (0: a port the system picks).
  base::Status Start(int port);
  int Port() const;
  // Stops accepting; connections go on until the server stops them.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kemor::core::transport::handler::websocket
