#include "core/transport/rpc_conn.h"

#include "base/task_pool.h"

namespace kemor::core::transport {

const base::Error ErrConnectionClosed = base::Error::Sentinel("jsonrpc2: connection is closed");

struct RpcConn::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  bool ctxDone = false;
  base::Result<std::string> result = std::string();
};

RpcConn::RpcConn(const base::Context& parent, std::shared_ptr<FdStream> stream, Options options, RequestHandler handler)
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
  return std::shared_ptr<RpcConn>(new RpcConn(parent, std::move(stream), std::move(options), std::move(handler)));
}

void RpcConn::Begin() {
  // The reader keeps the connection until the stream ends, so an owner may drop it at any time.
  reader_ = std::jthread([self = shared_from_this()] { self->ReadLoop(); });
}

void RpcConn::ReadLoop() {
  FrameReader reader(*stream_, options_.maxFrame);
  std::string reason = "end of stream";
  for (;;) {
    auto frame = reader.Next();
    if (!frame) {
      reason = frame.error().String();
      break;
    }
    if (!*frame) break;
    auto in = DecodeIncoming(options_.dialect, **frame);
    if (!in) {
      reason = in.error().String();
      break;
    }
    if (in->kind == Incoming::Request) {
      if (handler_) handler_(ctx_, std::move(in->request));
    } else if (in->kind == Incoming::Response) {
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
        options_.logger.Infof("jsonrpc2: ignoring response {} with no corresponding request", in->response.Id->String());
        continue;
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
  }
  Finish(reason);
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
  stream_->Close();
  for (auto& [id, w] : waiting) {
    std::lock_guard lock(w->mu);
    w->answered = true;
    w->result = base::Fail(ErrConnectionClosed);
    w->cv.notify_all();
  }
  cancel_(ErrConnectionClosed);
  {
    std::lock_guard lock(mu_);
    endedCv_.notify_all();
  }
  if (options_.onEnded) options_.onEnded();
}

base::Status RpcConn::WriteFrame(const std::string& body) {
  std::string frame = AddJsonrpcHeader(body);
  std::lock_guard lock(writeMu_);
  if (Ended()) return base::Fail(ErrConnectionClosed);
  auto st = stream_->WriteAll(frame);
  if (!st) return base::Fail(ErrConnectionClosed.Wrap(st.error().String()));
  return base::Ok();
}

base::Result<std::string> RpcConn::Call(const base::Context& ctx, std::string_view method, const RawMessage& params) {
  int64_t id = nextId_.fetch_add(1);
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
}

void RpcConn::Wait() {
  std::unique_lock lock(mu_);
  endedCv_.wait(lock, [&] { return ended_; });
}

bool RpcConn::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

}  // namespace kemor::core::transport
