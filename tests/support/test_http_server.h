#pragma once
// A loopback HTTP/1.1 server for tests: routes, recorded requests, JSON and server-sent-event replies,
// optional TLS with a CA generated at test time. One thread accepts; each connection has its own thread.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query, not decoded
  std::string query_string;
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  Headers headers;                                          // in order, names as sent
  std::string body;      // decoded: gunzipped when Content-Encoding is gzip
  std::string raw_body;  // the bytes on the wire (after chunked decoding)
  uint64_t connection_id = 0;  // requests on one keep-alive connection share it
  std::string sni;             // the TLS server name the client sent ("" without TLS or without a name)

  // First header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // First query value of that name, or nullopt.
  std::optional<std::string> Query(std::string_view name) const;
  // The body parsed as JSON; a discarded value when it is not JSON.
  nlohmann::json Json() const;
};

// Released by the test; an event script waiting at a gate continues once it is open.
class Gate {
 public:
  void Open();
  bool IsOpen() const;
  // Waits until open or `timeout` passes; true when open.
  bool WaitFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = false;
};

enum class LineEnd { kLf, kCrLf, kCr };

struct SseEvent {
  std::optional<std::string> id;
  std::optional<std::string> event;
  std::optional<std::string> data;  // split on '\n' into several data lines
  std::optional<int64_t> retry;
};

// A server-sent-event reply, as a script of steps. Every step is flushed to the client on its own.
class SseScript {
 public:
  enum class Transfer { kChunked, kCloseDelimited };

  struct Step {
    enum class Kind { kBytes, kPause, kSilence, kGate, kClose } kind = Kind::kBytes;
    std::string bytes;
    std::chrono::milliseconds duration{0};
    std::shared_ptr<Gate> gate;
  };

  // Line ends of the steps added after this call (default LF).
  SseScript& Lines(LineEnd end);
  SseScript& Event(const SseEvent& ev);
  // A data-only event, optionally named.
  SseScript& Data(std::string_view data, std::optional<std::string> event = std::nullopt);
  // ": text" comment line.
  SseScript& Comment(std::string_view text);
  // Exact bytes, sent as they are.
  SseScript& Raw(std::string bytes);
  // A short wait between steps.
  SseScript& Pause(std::chrono::milliseconds d);
  // Holds the connection open without data for `d`; ends early when the client hangs up.
  SseScript& Silence(std::chrono::milliseconds d);
  // Waits until the test opens the gate (or the client hangs up, or the server stops).
  SseScript& WaitGate(std::shared_ptr<Gate> gate);
  // Drops the connection here: no end of the chunked body, no TLS close.
  SseScript& Close();
  // Replies with this status and body instead of the stream.
  SseScript& Status(int status, std::string body = "", std::string content_type = "application/json");
  SseScript& Header(std::string name, std::string value);
  SseScript& WithTransfer(Transfer t);

  // The bytes of the events alone, steps concatenated (no pauses): what a client should read.
  std::string Bytes() const;

  int status() const { return status_; }
  const std::string& error_body() const { return error_body_; }
  const std::string& error_content_type() const { return error_content_type_; }
  const Headers& headers() const { return headers_; }
  Transfer transfer() const { return transfer_; }
  const std::vector<Step>& steps() const { return steps_; }

 private:
  const char* Eol() const;

  LineEnd line_end_ = LineEnd::kLf;
  int status_ = 200;
  std::string error_body_;
  std::string error_content_type_;
  Headers headers_;
  Transfer transfer_ = Transfer::kChunked;
  std::vector<Step> steps_;
};

// What a handler answers.
struct HttpReply {
  int status = 200;
  Headers headers;
  std::string body;
  // Compress the body with gzip and send Content-Encoding: gzip.
  bool gzip = false;
  // Wait this long before answering (ends early when the server stops).
  std::chrono::milliseconds delay{0};
  // Close the connection after this reply.
  bool close = false;
  // Close the connection without answering at all.
  bool drop = false;
  // When set, the reply is this event stream (status, body and headers above are not used).
  std::shared_ptr<const SseScript> sse;

  static HttpReply Json(const nlohmann::json& body, int status = 200);
  static HttpReply Text(std::string body, int status = 200, std::string content_type = "text/plain");
  static HttpReply NotFound();
  static HttpReply Events(SseScript script);
  static HttpReply Drop();
  HttpReply& WithHeader(std::string name, std::string value);
};

using Handler = std::function<HttpReply(const RecordedRequest&)>;

class TestHttpServer {
 public:
  struct Options {
    bool tls = false;
  };

  TestHttpServer();
  explicit TestHttpServer(Options options);
  ~TestHttpServer();  // stops
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Listens on 127.0.0.1 on a port the system picks.
  base::Status Start();
  // Closes the listener and every open connection, and joins all threads.
  void Stop();

  uint16_t Port() const;
  // "http://127.0.0.1:<port>" (https with TLS).
  std::string BaseUrl() const;
  // BaseUrl() + path.
  std::string Url(std::string_view path) const;
  bool Tls() const;
  // The CA that signed the server certificate (PEM), and the same written to a file.
  std::string CaCertPem() const;
  std::string CaCertFile() const;

  // Routes. `method` "" matches any method. Exact routes come first, then the longest prefix;
  // a later route for the same method and path replaces the earlier one. Handlers run on the
  // connection's thread and may block.
  void Route(std::string method, std::string path, Handler handler);
  void RoutePrefix(std::string method, std::string prefix, Handler handler);
  void Route(std::string method, std::string path, HttpReply reply);
  // Handler for requests that match no route (default: 404 with a JSON body).
  void SetDefault(Handler handler);

  std::vector<RecordedRequest> Requests() const;
  // Requests whose path is `path`.
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  size_t RequestCount() const;
  // Waits until at least n requests have been received (recorded before their handler runs).
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  void ClearRequests();
  // Connections accepted so far.
  uint64_t ConnectionCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kemor::testing
