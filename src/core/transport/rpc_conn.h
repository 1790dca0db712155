#pragma once
// A JSON-RPC connection over a byte stream: reads frames on a reader thread it owns, hands each incoming
// request or notification to a handler in the order received, matches answers to its own requests by id,
// writes whole frames under a lock, and fails its waiting requests when it ends.
// The reader holds the connection until the stream ends; the last holder joins the reader (or hands the
// join to a pool task when that holder is the reader itself).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "common/logging/logging.h"
#include "core/transport/stream.h"
#include "core/transport/wire.h"

namespace kemor::core::transport {

// The error of requests that were waiting when their connection ended.
extern const base::Error ErrConnectionClosed;

class RpcConn : public std::enable_shared_from_this<RpcConn> {
 public:
  // Called on the reader task for each request or notification; must return quickly.
  using RequestHandler = std::function<void(const base::Context& connCtx, WireRequest request)>;

  struct Options {
    Dialect dialect = Dialect::IPC;
    common::logging::Logger logger;  // the connection's own diagnostics
    size_t maxFrame = FrameReader::kMaxFrame;
    // Called on the reader thread once the connection has ended; must not block.
    std::function<void()> onEnded;
  };

  // Starts reading at once. `parent` gives the values of the connection's context.
  static std::shared_ptr<RpcConn> Start(const base::Context& parent, std::shared_ptr<FdStream> stream, Options options,
                                        RequestHandler handler);
  // Same, but reading begins only with Begin() (so the owner can record the connection first).
  static std::shared_ptr<RpcConn> Create(const base::Context& parent, std::shared_ptr<FdStream> stream, Options options,
                                         RequestHandler handler);
  void Begin();
  ~RpcConn();

  // A request with the next id (0, 1, ...); waits for its answer, the end of ctx, or the end of the connection.
  // The answer's result as JSON text ("null" when missing); an error object fails the call with its code
  // and message (payload: transport Error).
  base::Result<std::string> Call(const base::Context& ctx, std::string_view method, const RawMessage& params);
  base::Status Notify(std::string_view method, const RawMessage& params);
  base::Status ReplyResult(const ID& id, std::string_view result);
  base::Status ReplyError(const ID& id, const Error& err);

  // Ends the connection: the stream is closed, waiting requests fail.
  void Close();
  // Blocks until the connection has ended.
  void Wait();
  bool Ended() const;
  // A context that ends when the connection ends (its error: ErrConnectionClosed).
  const base::Context& Context() const { return ctx_; }

 private:
  struct Waiter;
  RpcConn(const base::Context& parent, std::shared_ptr<FdStream> stream, Options options, RequestHandler handler);
  void ReadLoop();
  void Finish(const std::string& reason);
  base::Status WriteFrame(const std::string& body);

  std::shared_ptr<FdStream> stream_;
  Options options_;
  RequestHandler handler_;
  base::Context ctx_;
  std::function<void(base::Error)> cancel_;

  std::mutex writeMu_;
  mutable std::mutex mu_;
  std::condition_variable endedCv_;
  bool ended_ = false;
  std::map<ID, std::shared_ptr<Waiter>> pending_;
  std::atomic<int64_t> nextId_{0};
  std::jthread reader_;
};

}  // namespace kemor::core::transport
