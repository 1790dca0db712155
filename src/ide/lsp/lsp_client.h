#pragma once
// The engine's client of the language server that runs beside a remote agent: JSON-RPC over one
// long-lived websocket on the loopback interface, kept alive by pings, re-established after a failure,
// one request and its reply at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/records.h"
#include "util/record.h"

namespace kemor::ide::lsp {

using definition::Json;

// The `result` of the server's reply; its own `result` is kept as the JSON the server sent.
struct JSONRPCResult {
  bool success = false;
  Json result;
  std::string errorMessage;
  KEMOR_FIELDS(io("success", s.success); io.any("result", s.result); io("errorMessage", s.errorMessage);)
};
KEMOR_RECORD(JSONRPCResult);

struct JSONRPCResponse {
  Json error;
  Json id;
  std::string jsonrpc;
  JSONRPCResult result;
  KEMOR_FIELDS(io.opt("error", s.error); io.any("id", s.id); io("jsonrpc", s.jsonrpc); io("result", s.result);)
};
KEMOR_RECORD(JSONRPCResponse);

struct LspSearchRequest {
  std::string jsonrpc = "2.0";
  std::string method;
  Json params;
  Json id;
  KEMOR_FIELDS(io("jsonrpc", s.jsonrpc); io("method", s.method); io.opt("params", s.params); io.any("id", s.id);)
};
KEMOR_RECORD(LspSearchRequest);

struct LspClientOptions {
  std::string hostPort;  // "127.0.0.1:8008"
  base::Duration pingPeriod = std::chrono::seconds(60);
  base::Duration pingWriteLimit = std::chrono::seconds(10);
  base::Duration reconnectDelay = std::chrono::seconds(5);
  base::Duration dialLimit = std::chrono::seconds(5);
};

class LspClient {
 public:
  // Connects once, at once; the client is returned connected or not (a failed dial retries every
  // reconnectDelay until it succeeds or the client is closed).
  static std::shared_ptr<LspClient> New(LspClientOptions options);
  ~LspClient();
  LspClient(const LspClient&) = delete;
  LspClient& operator=(const LspClient&) = delete;

  const std::string& Url() const;
  bool IsConnected() const;
  // Sends one request and waits timeoutMs for the reply with the request's id (other messages are
  // skipped). Requests run one at a time. A reply that does not come in time, or a broken read, drops
  // the connection and asks for a new one, so a late reply never answers a later request.
  base::Result<JSONRPCResponse> SendRequest(const base::Context& ctx, int64_t timeoutMs, const LspSearchRequest& request);
  // Closes the client for good: it never connects again.
  void Close();

  struct Impl;

 private:
  explicit LspClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The process's client of the server at config::GetLspAddr(): the current one when connected, else a
// new one (the old one closed) that has tried to connect once.
std::shared_ptr<LspClient> GetLspClient(const base::Context& ctx);
// Closes and forgets the process's client (engine shutdown, tests).
void ResetLspClient();

}  // namespace kemor::ide::lsp
