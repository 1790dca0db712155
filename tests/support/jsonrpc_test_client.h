#pragma once
// A JSON-RPC 2.0 client for tests: talks to the engine over a unix socket, a websocket or a child
// process's stdin/stdout, answers the engine's own requests from a handler table and records what
// the engine sends. Thread-safe; a reader thread receives and a handler thread answers requests.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::testing {

using Json = nlohmann::json;

// The error object of a JSON-RPC response.
struct RpcError {
  int code = 0;
  std::string message;
  std::optional<Json> data;
};

struct ChildOptions {
  // Added to (or replacing entries of) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Working folder; empty keeps ours.
  std::string cwd;
  // How long Close() waits for the child to exit after closing its stdin, before killing it.
  std::chrono::milliseconds exit_grace{3000};
};

class JsonRpcTestClient {
 public:
  using RequestHandler = std::function<std::expected<Json, RpcError>(const Json& params)>;
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  JsonRpcTestClient();
  ~JsonRpcTestClient();  // Close()
  JsonRpcTestClient(const JsonRpcTestClient&) = delete;
  JsonRpcTestClient& operator=(const JsonRpcTestClient&) = delete;

  // Connects once, by one of these. Register handlers first when the peer may call at once.
  base::Status ConnectUnix(const std::string& path, std::chrono::milliseconds timeout = kDefaultTimeout);
  // url: ws://host:port/path. One Content-Length frame per websocket text message.
  base::Status ConnectWebSocket(const std::string& url, std::chrono::milliseconds timeout = kDefaultTimeout);
  // Starts argv[0] (looked up on PATH) in its own process group and talks over its stdin/stdout;
  // its stderr lines are copied to ours.
  base::Status StartProcess(const std::vector<std::string>& argv, ChildOptions options = {});
  // Takes a connected stream socket (or a pipe used both ways) that is already open.
  base::Status AdoptFd(int fd);

  // Answers the peer's requests for `method`. Unknown methods get -32601. A handler that throws
  // answers -32603 with the exception's text. Handlers run one at a time, in arrival order.
  void Handle(std::string method, RequestHandler handler);

  // Sends a request and waits for its response: the whole response object, with "result" or "error".
  // Fails when the time-out passes or the connection ends first.
  base::Result<Json> Call(const std::string& method, const Json& params = nullptr,
                          std::chrono::milliseconds timeout = kDefaultTimeout);
  // Call() that returns "result" alone, or fails with "rpc error <code>: <message>".
  base::Result<Json> CallResult(const std::string& method, const Json& params = nullptr,
                                std::chrono::milliseconds timeout = kDefaultTimeout);
  base::Status Notify(const std::string& method, const Json& params = nullptr);
  // Any message, framed as usual (invalid requests, batches, responses by hand).
  base::Status Send(const Json& message);
  // Exactly these bytes, no framing added (on a websocket: one text message of these bytes).
  base::Status SendRaw(std::string_view bytes);

  // The next notification of `method` not yet returned by this call (the whole message).
  std::optional<Json> WaitForNotification(const std::string& method, std::chrono::milliseconds timeout = kDefaultTimeout);
  // Notifications received so far; all of them when method is empty.
  std::vector<Json> Notifications(std::string_view method = "") const;
  // The next request of `method` the peer sent us, not yet returned by this call.
  std::optional<Json> WaitForRequest(const std::string& method, std::chrono::milliseconds timeout = kDefaultTimeout);
  std::vector<Json> Requests(std::string_view method = "") const;
  // The first message received (in order, including responses and batches) that satisfies pred.
  std::optional<Json> WaitForMessage(const std::function<bool(const Json&)>& pred,
                                     std::chrono::milliseconds timeout = kDefaultTimeout);
  std::vector<Json> Messages() const;
  // Messages that were not JSON, as received.
  std::vector<std::string> Unparsable() const;

  // True once the peer closed the connection (or it failed); why, in ReadError().
  bool WaitForClose(std::chrono::milliseconds timeout = kDefaultTimeout);
  bool IsClosed() const;
  std::optional<std::string> ReadError() const;

  // Child process: waits for it to end and gives its exit code (128 + signal when killed by one).
  // When the time-out passes first, the child is killed and nullopt returned.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kDefaultTimeout);
  int Pid() const;

  // Closes the connection (a child gets EOF on stdin, then is killed after exit_grace) and joins
  // the threads. Pending calls fail.
  void Close();

 public:
  class Transport;  // internal
  class Child;      // internal

 private:
  base::Status Begin(std::unique_ptr<Transport> transport);
  void ReadLoop();
  void HandlerLoop();
  void Dispatch(Json msg);
  base::Status Write(const Json& message);
  std::optional<Json> WaitNext(std::vector<Json>& list, std::map<std::string, size_t>& cursors, const std::string& method,
                               std::chrono::milliseconds timeout);

  std::unique_ptr<Transport> transport_;
  std::thread reader_;
  std::thread handler_thread_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, RequestHandler> handlers_;
  int64_t next_id_ = 1;
  std::map<int64_t, std::optional<Json>> pending_;
  std::vector<Json> messages_;
  std::vector<std::string> unparsable_;
  std::vector<Json> notifications_;
  std::vector<Json> requests_;
  std::map<std::string, size_t> notification_cursor_;
  std::map<std::string, size_t> request_cursor_;
  std::vector<Json> handler_queue_;
  bool closed_ = false;    // reader ended
  bool stopping_ = false;  // Close() called
  std::optional<std::string> read_error_;

  std::shared_ptr<Child> child_;  // the child process, when there is one
};

// The parameters of a free-input `chat/ask`: the question as its text, streamed, with an empty extra.
Json FreeInputAsk(const std::string& requestId, const std::string& sessionId, const std::string& mode,
                  const std::string& question, const std::string& sessionType = "assistant");

}  // namespace kemor::testing
