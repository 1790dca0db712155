#pragma once
// A loopback fake of the sandbox tool service of remote-agent mode: POST /api/v1/tools/call answers the
// queued replies in order, then echoes the request's terminal id with exit code 0 and no text. Every
// request body is kept as sent.
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace kemor::testing {

class FakeSandboxService {
 public:
  FakeSandboxService();
  // "127.0.0.1:<port>".
  std::string Endpoint() const;
  // The next reply: a status and a JSON body, optionally after a delay.
  void QueueReply(int status, nlohmann::json body, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // A reply built from the request (run on the connection's thread; may block).
  void QueueHandler(std::function<HttpReply(const RecordedRequest&)> handler);
  // The request bodies, in arrival order, as the bytes sent.
  std::vector<std::string> Bodies() const;
  // A finished command's reply body.
  static nlohmann::json Output(const std::string& sessionId, const std::string& text, int exitCode);

 private:
  TestHttpServer server_;
  mutable std::mutex mu_;
  std::deque<std::function<HttpReply(const RecordedRequest&)>> queue_;
};

}  // namespace kemor::testing
