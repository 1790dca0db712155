#pragma once
// The JSON-RPC server over websocket connections: each upgraded connection is one client, carried by the
// same JSON-RPC connection as the unix socket (bounded handling, ordered notifications, answers matched by
// id), with one websocket message per frame. The engine's requests to websocket clients share one id
// counter starting at 1.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "core/transport/comm_server.h"
#include "core/transport/rpc_conn.h"

namespace kemor::core::transport {

// Largest websocket message read from a client; a larger one closes the connection with code 1009.
inline constexpr size_t maxMessageSize = 10u << 20;
// A connection on which nothing (pongs included) arrives for this long is closed; the engine pings each
// client after half of it without traffic.
inline constexpr std::chrono::seconds pongWait{360};
// A message that cannot be queued (the client's queue stays full) within this time closes the client.
inline constexpr std::chrono::seconds writeWait{10};
// Framed messages waiting to be written to one client.
inline constexpr size_t sendQueueSize = 512;

// "Content-Length" at the start and a line feed: the body after it, trimmed; else nullopt with the warning
// that drops the message.
std::optional<std::string> WebsocketBody(std::string_view message, std::string* warning);

class WebsocketServer : public ClientRegistry, public std::enable_shared_from_this<WebsocketServer> {
 public:
  explicit WebsocketServer(std::shared_ptr<Handler> handler);
  ~WebsocketServer() override;

  // Serves one upgraded connection: makes its client, registers it with the manager, starts reading.
  ClientPtr Serve(std::shared_ptr<Carrier> carrier);

  void Register(const ClientPtr&) override {}
  void Unregister(const ClientPtr&) override {}
  std::vector<ClientPtr> GetClientList() override;
  void BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) override;
  void BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) override;

  // Closes every connection and waits until each has ended.
  void Stop();

 private:
  void Ended(const ClientPtr& client);
  void Broadcast(const base::Context& ctx, const std::string& method, const RawMessage& params, bool call);

  std::shared_ptr<Handler> handler_;
  std::shared_ptr<std::atomic<int64_t>> seq_ = std::make_shared<std::atomic<int64_t>>(0);
  std::mutex mu_;
  std::map<ClientPtr, std::shared_ptr<RpcConn>> conns_;
};

std::shared_ptr<WebsocketServer> NewWebsocketServer(std::shared_ptr<Handler> handler);

}  // namespace kemor::core::transport
