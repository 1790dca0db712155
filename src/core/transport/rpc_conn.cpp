#include "core/transport/rpc_conn.h"

#include <malloc.h>

#include "base/task_pool.h"

namespace kemor::core::transport {

const base::Error ErrConnectionClosed = base::Error::Sentinel("jsonrpc2: connection is closed");

namespace {

// Threads that run connection handlers, at most max at once; jobs beyond wait in arrival order.
class HandlerPool {
 public:
  void SetMax(size_t n) {
    std::lock_guard lock(mu_);
    max_ = n == 0 ? 1 : n;
  }
  size_t Max() {
    std::lock_guard lock(mu_);
    return max_;
  }
  void Submit(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      if (running_ >= max_) {
        queue_.push_back(std::move(fn));
        return;
      }
      ++running_;
    }
    base::Go([this, fn = std::move(fn)]() mutable { Work(std::move(fn)); });
  }

 private:
  void Work(std::function<void()> fn) {
    for (;;) {
      try {
        fn();
      } catch (...) {
        // the job's own guard reports crashes; nothing may escape into the pool
      }
      fn = nullptr;
      std::lock_guard lock(mu_);
      if (queue_.empty() || running_ > max_) {
        --running_;
        return;
      }
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
  }

  std::mutex mu_;
  size_t max_ = 256;
  size_t running_ = 0;
  std::deque<std::function<void()>> queue_;
};

HandlerPool& RpcHandlerPool() {
  static auto* pool = new HandlerPool();  // never destroyed: tasks may finish while the process exits
  return *pool;
}

// The allocator keeps the pages of a large message after it is freed; hand them back to the system.
constexpr size_t kTrimAfterBytes = 4u << 20;
void GiveBackLargeMessage(size_t bytes) {
  if (bytes >= kTrimAfterBytes) ::malloc_trim(0);
}

const char* const kNotificationLane = "\x01notifications";

// Content-Length frames over a byte stream.
class StreamCarrier : public Carrier {
 public:
  StreamCarrier(std::shared_ptr<FdStream> stream, size_t maxFrame, std::chrono::milliseconds frameTimeout)
      : stream_(std::move(stream)), reader_(*stream_, maxFrame) {
    reader_.SetFrameTimeout(frameTimeout);
  }
  base::Result<std::optional<std::string>> Next() override { return reader_.Next(); }
  base::Status Write(const std::string& body, std::optional<std::chrono::steady_clock::time_point> deadline) override {
    std::string frame = AddJsonrpcHeader(body);
    return deadline ? stream_->WriteAll(frame, *deadline) : stream_->WriteAll(frame);
  }
  void Close() override { stream_->Close(); }
  bool Closed() const override { return stream_->Closed(); }

 private:
  std::shared_ptr<FdStream> stream_;
  FrameReader reader_;
};

}  // namespace

void SetMaxHandlerThreads(size_t n) { RpcHandlerPool().SetMax(n); }
size_t MaxHandlerThreads() { return RpcHandlerPool().Max(); }

struct RpcConn::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  bool ctxDone = false;
  base::Result<std::string> result = std::string();
};

RpcConn::RpcConn(const base::Context& parent, std::shared_ptr<Carrier> stream, Options options, RequestHandler handler)
    : stream_(std::move(stream)), options_(std::move(options)), handler_(std::move(handler)) {
  auto [ctx, cancel] = base::WithCancelCause(base::WithoutCancel(parent));
  ctx_ = ctx;
  cancel_ = cancel;
}

RpcConn::~RpcConn() {
  cancel_(ErrConnectionClosed);
  stream_->Close();
  if (!reader_.joinable()) return;
  if (reader_.get_id() == std::this_thread::get_id()) {
    // the reader held the last reference: a pool task joins it once its function has returned
    auto reader = std::make_shared<std::jthread>(std::move(reader_));
    base::Go([reader] { reader->join(); });
    return;
  }
  reader_.join();
}

std::shared_ptr<RpcConn> RpcConn::Start(const base::Context& parent, std::shared_ptr<FdStream> stream, Options options,
                                        RequestHandler handler) {
  auto c = Create(parent, std::move(stream), std::move(options), std::move(handler));
  c->Begin();
  return c;
}

std::shared_ptr<RpcConn> RpcConn::Create(const base::Context& parent, std::shared_ptr<FdStream> stream, Options options,
                                         RequestHandler handler) {
  auto carrier = std::make_shared<StreamCarrier>(std::move(stream), options.maxFrame, options.frameTimeout);
  return Create(parent, std::shared_ptr<Carrier>(std::move(carrier)), std::move(options), std::move(handler));
}

std::shared_ptr<RpcConn> RpcConn::Create(const base::Context& parent, std::shared_ptr<Carrier> carrier, Options options,
                                         RequestHandler handler) {
  return std::shared_ptr<RpcConn>(new RpcConn(parent, std::move(carrier), std::move(options), std::move(handler)));
}

// Messages pushed by the carrier: keeps the connection until the carrier lets go of it after the end (a
// Take may still be running on the carrier's thread when End comes from a Close elsewhere).
class RpcConn::PushSink : public CarrierSink {
 public:
  explicit PushSink(std::shared_ptr<RpcConn> conn) : conn_(std::move(conn)) {}
  bool Take(std::string& body) override { return conn_->TakePushed(body); }
  void End(base::Status why) override {
    // never on the carrier's thread: ending may wait for read messages and calls the owner back
    base::Go([conn = conn_, why = std::move(why)] { conn->EndOfInput(why); });
  }

 private:
  std::shared_ptr<RpcConn> conn_;
};

void RpcConn::Begin() {
  // The reader (or the carrier's sink) keeps the connection until the stream ends, so an owner may drop it
  // at any time.
  if (stream_->Push(std::make_shared<PushSink>(shared_from_this()))) return;
  reader_ = std::jthread([self = shared_from_this()] { self->ReadLoop(); });
}

void RpcConn::ReadLoop() {
  for (;;) {
    auto frame = stream_->Next();
    if (!frame) return EndOfInput(base::Fail(frame.error()));
    if (!*frame) return EndOfInput(base::Ok());
    std::string reason;
    if (!HandleFrame(**frame, &reason)) return Finish(reason);
  }
}

void RpcConn::EndOfInput(const base::Status& why) {
  if (!why) {
    // the framing is lost: say why, then end
    std::string reason = why.error().String();
    Answer(std::nullopt, Error{CodeParseError, "parse error: " + reason, std::nullopt});
    return Finish(reason);
  }
  if (options_.drainAtEnd.count() > 0) {
    std::unique_lock lock(schedMu_);
    slotCv_.wait_for(lock, options_.drainAtEnd, [&] { return inFlight_ == 0 || closing_; });
  }
  Finish("end of stream");
}

// Messages up to this size are decoded and handled on the carrier's thread.
constexpr size_t kDecodeOnCarrierBytes = 64u << 10;

bool RpcConn::TakePushed(std::string& body) {
  bool slotFree;
  {
    std::lock_guard lock(schedMu_);
    slotFree = inFlight_ < options_.maxInFlight || closing_;
  }
  // Only the taker takes slots, so a free one stays free until this message has it.
  if (slotFree && body.size() <= kDecodeOnCarrierBytes && !stream_->Full()) {
    std::string reason;
    if (HandleFrame(body, &reason)) return true;
    base::Go([self = shared_from_this(), reason] { self->Finish(reason); });
    return false;
  }
  // Waiting for a slot or room, or decoding a large message, holds up the carrier's other connections:
  // a task does it while this carrier reads nothing more.
  base::Go([self = shared_from_this(), body = std::move(body)]() mutable {
    std::string reason;
    if (self->HandleFrame(body, &reason)) {
      self->stream_->Resume();
    } else {
      self->Finish(reason);
    }
  });
  return false;
}

bool RpcConn::HandleFrame(std::string& body, std::string* reason) {
  const size_t frameBytes = body.size();
  auto in = DecodeIncoming(options_.dialect, body);
  body.clear();
  body.shrink_to_fit();
  if (!in) {
    *reason = in.error().String();
    return false;
  }
  if (in->kind == Incoming::Invalid) {
    options_.logger.Infof("jsonrpc2: invalid message: {}", in->invalid.Message);
    if (in->answer) Answer(in->invalidId, in->invalid);
    GiveBackLargeMessage(frameBytes);
    return true;
  }
  if (in->kind == Incoming::Request) {
    if (!handler_) return true;
    std::string key = in->request.Id ? std::move(in->orderKey) : std::string(kNotificationLane);
    if (!Dispatch(std::move(in->request), std::move(key), frameBytes)) {
      *reason = "end of stream";
      return false;
    }
    return true;
  }
  if (in->kind == Incoming::Response) {
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(*in->response.Id);
      if (it != pending_.end()) {
        w = it->second;
        pending_.erase(it);
      }
    }
    if (!w) {
      if (in->bare) {
        // an id without a method, a result or an error: a request that names no method
        Answer(in->response.Id->Json(), Error{CodeInvalidRequest, "invalid request: the method is missing", std::nullopt});
        return true;
      }
      options_.logger.Infof("jsonrpc2: ignoring response {} with no corresponding request", in->response.Id->String());
      return true;
    }
    std::lock_guard lock(w->mu);
    w->answered = true;
    if (in->response.Err) {
      w->result = base::Fail(AsError(*in->response.Err));
    } else {
      w->result = in->response.Result.value_or("null");
    }
    w->cv.notify_all();
  }
  return true;
}

void RpcConn::Answer(const RawMessage& id, const Error& err) {
  if (stream_->Closed()) return;
  if (auto st = WriteFrame(EncodeErrorRaw(options_.dialect, id, err)); !st) {
    options_.logger.Infof("jsonrpc2: cannot answer an invalid message: {}", st.error().String());
  }
}

bool RpcConn::Dispatch(WireRequest request, std::string key, size_t frameBytes) {
  const bool atOnce = request.Id && options_.answersAtOnce && options_.answersAtOnce(request);
  {
    std::unique_lock lock(schedMu_);
    slotCv_.wait(lock, [&] { return inFlight_ < options_.maxInFlight || closing_; });
    if (closing_) return false;
    ++inFlight_;
    if (atOnce && (key.empty() || !lanes_.contains(key))) {
      lock.unlock();
      try {
        handler_(ctx_, std::move(request));
      } catch (...) {
        // the handler's own guard reports crashes; the reader goes on
      }
      request = WireRequest{};
      GiveBackLargeMessage(frameBytes);
      Release();
      return true;
    }
  }
  auto self = shared_from_this();
  std::function<void()> job = [self, request = std::move(request), frameBytes]() mutable {
    self->handler_(self->ctx_, std::move(request));
    request = WireRequest{};
    GiveBackLargeMessage(frameBytes);
  };
  if (key.empty()) {
    RpcHandlerPool().Submit([self, job = std::move(job)] {
      struct Done {
        RpcConn* c;
        ~Done() { c->Release(); }
      } done{self.get()};
      job();
    });
    return true;
  }
  {
    std::lock_guard lock(schedMu_);
    if (auto it = lanes_.find(key); it != lanes_.end()) {
      it->second.push_back(std::move(job));  // runs after the jobs before it
      return true;
    }
    lanes_[key];
  }
  RpcHandlerPool().Submit([self, key = std::move(key), job = std::move(job)]() mutable { self->RunLane(key, std::move(job)); });
  return true;
}

void RpcConn::RunLane(const std::string& key, std::function<void()> job) {
  for (;;) {
    try {
      job();
    } catch (...) {
      // the handler's own guard reports crashes; the lane goes on
    }
    job = nullptr;
    Release();
    std::lock_guard lock(schedMu_);
    auto it = lanes_.find(key);
    if (it->second.empty()) {
      lanes_.erase(it);
      return;
    }
    job = std::move(it->second.front());
    it->second.pop_front();
  }
}

void RpcConn::Release() {
  std::lock_guard lock(schedMu_);
  --inFlight_;
  slotCv_.notify_all();
}

void RpcConn::Finish(const std::string& reason) {
  std::map<ID, std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    waiting.swap(pending_);
  }
  options_.logger.Infof("jsonrpc2: connection ended: {}", reason);
  {
    std::lock_guard lock(mu_);
    endReason_ = reason;
  }
  stream_->Close();
  for (auto& [id, w] : waiting) {
    std::lock_guard lock(w->mu);
    w->answered = true;
    w->result = base::Fail(ErrConnectionClosed);
    w->cv.notify_all();
  }
  cancel_(ErrConnectionClosed);
  {
    std::lock_guard lock(schedMu_);
    closing_ = true;
    slotCv_.notify_all();
  }
  {
    std::lock_guard lock(mu_);
    endedCv_.notify_all();
  }
  if (options_.onEnded) options_.onEnded();
}

base::Status RpcConn::WriteFrame(const std::string& body) {
  std::lock_guard lock(writeMu_);
  if (Ended()) return base::Fail(ErrConnectionClosed);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options_.writeTimeout.count() > 0) deadline = std::chrono::steady_clock::now() + options_.writeTimeout;
  auto st = stream_->Write(body, deadline);
  if (!st) {
    // a peer that takes no frame in time holds every writer of the connection: end it
    if (stream_->Closed() == false && options_.writeTimeout.count() > 0) Close();
    return base::Fail(ErrConnectionClosed.Wrap(st.error().String()));
  }
  return base::Ok();
}

base::Result<std::string> RpcConn::Call(const base::Context& ctx, std::string_view method, const RawMessage& params) {
  int64_t id = options_.idCounter ? options_.idCounter->fetch_add(1) + 1 : nextId_.fetch_add(1);
  auto w = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mu_);
    if (ended_) return base::Fail(ErrConnectionClosed);
    pending_[ID{"", id}] = w;
  }
  auto drop = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(ID{"", id});
  };
  if (auto st = WriteFrame(EncodeRequest(options_.dialect, method, params, id)); !st) {
    drop();
    return base::Fail(st.error());
  }
  auto stop = ctx.OnDone([w] {
    std::lock_guard lock(w->mu);
    w->ctxDone = true;
    w->cv.notify_all();
  });
  std::unique_lock lock(w->mu);
  w->cv.wait(lock, [&] { return w->answered || w->ctxDone; });
  if (w->answered) return std::move(w->result);
  lock.unlock();
  drop();
  return base::Fail(ctx.Err().value_or(base::ErrCanceled));
}

base::Status RpcConn::Notify(std::string_view method, const RawMessage& params) {
  return WriteFrame(EncodeNotification(options_.dialect, method, params));
}

base::Status RpcConn::ReplyResult(const ID& id, std::string_view result) {
  return WriteFrame(EncodeResult(options_.dialect, id, result));
}

base::Status RpcConn::ReplyError(const ID& id, const Error& err) { return WriteFrame(EncodeError(options_.dialect, id, err)); }

void RpcConn::Close() {
  stream_->Close();  // the reader sees the end and finishes
  std::lock_guard lock(schedMu_);
  closing_ = true;
  slotCv_.notify_all();
}

void RpcConn::Wait() {
  std::unique_lock lock(mu_);
  endedCv_.wait(lock, [&] { return ended_; });
}

bool RpcConn::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

std::string RpcConn::EndReason() const {
  std::lock_guard lock(mu_);
  return endReason_;
}

}  // namespace kemor::core::transport
