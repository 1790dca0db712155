#pragma once
// A JSON-RPC connection over a byte stream: reads frames on a reader thread it owns, hands each incoming
// request or notification to a handler task, matches answers to its own requests by id, answers malformed
// messages with JSON-RPC errors, writes whole frames under a lock, and fails its waiting requests when it
// ends.
// Handling is bounded: at most maxInFlight messages of a connection are handled at once (the reader reads
// on when one finishes), handler tasks come from one process-wide pool of MaxHandlerThreads() threads,
// notifications run one after another in arrival order, and so do requests with the same order key.
// Requests the owner marks as answered at once run on the reader thread itself (for a carrier that reads
// on its own I/O thread, on that thread: no hand-off between reading and answering).
// The reader holds the connection until the stream ends; the last holder joins the reader (or hands the
// join to a pool task when that holder is the reader itself).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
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

// The process-wide bound on threads running connection handlers (default 256); messages beyond it wait
// in arrival order. Set before connections start.
void SetMaxHandlerThreads(size_t n);
size_t MaxHandlerThreads();

// Where a carrier that reads on an I/O thread of its own hands the messages it reads.
class CarrierSink {
 public:
  virtual ~CarrierSink() = default;
  // One message body, on the carrier's thread, one at a time; false: read nothing more until Resume.
  virtual bool Take(std::string& body) = 0;
  // The carrier has ended (an error: it broke); once, and no Take follows.
  virtual void End(base::Status why) = 0;
};

// What a connection reads its message bodies from and writes them to: a byte stream of Content-Length
// frames, or a carrier of whole messages (a websocket).
class Carrier {
 public:
  virtual ~Carrier() = default;
  // A carrier that reads by itself starts handing its messages to the sink and returns true; else the
  // connection reads with Next on a thread of its own.
  virtual bool Push(std::shared_ptr<CarrierSink>) { return false; }
  // Reads on after the sink refused a message.
  virtual void Resume() {}
  // A write now would have to wait for room.
  virtual bool Full() const { return false; }
  // The next message body; nullopt at a clean end; an error ends the connection.
  virtual base::Result<std::optional<std::string>> Next() = 0;
  // Writes one message body; fails when it is not taken by the deadline (when given) or after Close.
  virtual base::Status Write(const std::string& body, std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
  // Wakes a blocked Next (which then ends) and refuses further writes; once.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
};

class RpcConn : public std::enable_shared_from_this<RpcConn> {
 public:
  // Called on a handler task for each request or notification; may block (it holds a slot meanwhile).
  using RequestHandler = std::function<void(const base::Context& connCtx, WireRequest request)>;

  static constexpr size_t kMaxInFlight = 64;
  static constexpr std::chrono::milliseconds kFrameTimeout{30000};
  static constexpr std::chrono::milliseconds kWriteTimeout{60000};

  struct Options {
    Dialect dialect = Dialect::IPC;
    common::logging::Logger logger;  // the connection's own diagnostics
    size_t maxFrame = FrameReader::kMaxFrame;
    // Called on the reader thread once the connection has ended; must not block.
    std::function<void()> onEnded;
    // Messages handled at once; the reader waits for a free slot before it reads on.
    size_t maxInFlight = kMaxInFlight;
    // A frame whose first byte arrived must be whole within this time, else the connection ends (zero: no
    // limit).
    std::chrono::milliseconds frameTimeout = kFrameTimeout;
    // A frame written must be taken by the peer within this time, else the connection ends (zero: no limit).
    std::chrono::milliseconds writeTimeout = kWriteTimeout;
    // At a clean end of the input, the messages already read are given this long to be answered before
    // the connection ends (a pipe's other direction still takes answers; zero: they are not waited for).
    std::chrono::milliseconds drainAtEnd{0};
    // When set, the ids of the connection's own requests are taken from this counter (pre-incremented,
    // so the first is 1), shared with other connections; else the connection counts from 0.
    std::shared_ptr<std::atomic<int64_t>> idCounter;
    // Requests it accepts are answered on the reader thread, without a hand-off, unless an earlier
    // message of the same order key is still being handled; they still hold an in-flight slot.
    std::function<bool(const WireRequest&)> answersAtOnce;
  };

  // Starts reading at once. `parent` gives the values of the connection's context.
  static std::shared_ptr<RpcConn> Start(const base::Context& parent, std::shared_ptr<FdStream> stream, Options options,
                                        RequestHandler handler);
  // Same, but reading begins only with Begin() (so the owner can record the connection first).
  static std::shared_ptr<RpcConn> Create(const base::Context& parent, std::shared_ptr<FdStream> stream, Options options,
                                         RequestHandler handler);
  // Over a carrier of whole messages (frame options do not apply).
  static std::shared_ptr<RpcConn> Create(const base::Context& parent, std::shared_ptr<Carrier> carrier, Options options,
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
  // Why the connection ended ("end of stream" at a clean end); empty while it lasts.
  std::string EndReason() const;
  // A context that ends when the connection ends (its error: ErrConnectionClosed).
  const base::Context& Context() const { return ctx_; }

 private:
  struct Waiter;
  class PushSink;
  RpcConn(const base::Context& parent, std::shared_ptr<Carrier> carrier, Options options, RequestHandler handler);
  void ReadLoop();
  // One message read; false when the connection must end (why in *reason).
  bool HandleFrame(std::string& body, std::string* reason);
  // A message pushed by the carrier on its thread; false: the carrier stops reading until Resume.
  bool TakePushed(std::string& body);
  // The end of the input: a broken frame is answered, read messages get drainAtEnd.
  void EndOfInput(const base::Status& why);
  // Takes a slot (waiting for one) and queues the message for a handler task; false once closing.
  bool Dispatch(WireRequest request, std::string key, size_t frameBytes);
  void RunLane(const std::string& key, std::function<void()> job);
  void Release();
  void Answer(const RawMessage& id, const Error& err);
  void Finish(const std::string& reason);
  base::Status WriteFrame(const std::string& body);

  std::shared_ptr<Carrier> stream_;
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
  std::string endReason_;

  std::mutex schedMu_;
  std::condition_variable slotCv_;
  size_t inFlight_ = 0;
  bool closing_ = false;
  // A lane runs its jobs one at a time; it exists while it has a job running.
  std::map<std::string, std::deque<std::function<void()>>> lanes_;

  std::jthread reader_;
};

}  // namespace kemor::core::transport
