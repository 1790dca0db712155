#pragma once
// A loopback language server for tests: a websocket server on 127.0.0.1 (port chosen by the OS) at path
// "/ws" that takes one JSON-RPC message per text message and answers from a handler table. It records
// every request, counts pings and connections, pushes unsolicited messages and drops connections on
// demand. One thread runs the server; handlers run on it, one at a time, and may call SendToAll and
// DropAll themselves.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kemor::testing {

class FakeLspServer {
 public:
  // Gets the whole request object (jsonrpc, method, params, id); returns the whole reply to send,
  // or a null json to send nothing.
  using Handler = std::function<nlohmann::json(const nlohmann::json& request)>;

  FakeLspServer();
  ~FakeLspServer();  // stops and joins its thread
  FakeLspServer(const FakeLspServer&) = delete;
  FakeLspServer& operator=(const FakeLspServer&) = delete;

  uint16_t port() const;
  std::string hostPort() const;  // "127.0.0.1:<port>"
  // Unknown methods get no reply.
  void SetHandler(const std::string& method, Handler h);
  // Every message received that parsed as JSON, in order.
  std::vector<nlohmann::json> Requests() const;
  // Unsolicited message to every open connection; returns once queued on each.
  void SendToAll(const nlohmann::json& msg);
  int Connections() const;    // currently open connections
  int PingsReceived() const;  // websocket pings seen
  // Closes every open connection; returns once each is closing.
  void DropAll();

  class Impl;  // internal

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kemor::testing
