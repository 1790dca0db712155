#include "acp-sdk/connection/jsonrpc.h"

#include "acp-sdk/acp_error.h"
#include "base/task_pool.h"

namespace kemor::acp_sdk::connection {

namespace tr = core::transport;

const base::Error ErrConnectionClosed = base::Error::Sentinel("connection is closed");

RpcLink::RpcLink(std::shared_ptr<Connection> conn, int streamType, Handler handler, common::logging::Logger logger)
    : conn_(std::move(conn)), streamType_(streamType), handler_(std::move(handler)), logger_(std::move(logger)) {
  std::tie(done_, cancelDone_) = base::WithCancel(base::Background());
}

RpcLink::~RpcLink() { cancelDone_(); }

std::shared_ptr<RpcLink> RpcLink::Start(const base::Context& ctx, std::shared_ptr<Connection> conn, int streamType,
                                        Handler handler, common::logging::Logger logger) {
  std::shared_ptr<RpcLink> link(new RpcLink(std::move(conn), streamType, std::move(handler), std::move(logger)));
  base::Go([link, ctx] { link->ReadLoop(ctx); });
  return link;
}

void RpcLink::ReadLoop(base::Context ctx) {
  auto reader = NewMessageReader(streamType_, conn_);
  for (;;) {
    auto body = reader->Next();
    if (!body) {
      logger_.Debugf("jsonrpc link read failed: {}", body.error().String());
      break;
    }
    if (!*body) break;
    auto in = tr::DecodeIncoming(tr::Dialect::IPC, **body);
    if (!in) {
      logger_.Errorw("jsonrpc link got a bad message", {common::logging::Str("error", in.error().String())});
      break;
    }
    if (in->kind == tr::Incoming::Invalid) {
      logger_.Warnw("jsonrpc link dropped a bad message", {common::logging::Str("error", in->invalid.Message)});
      continue;
    }
    if (in->kind == tr::Incoming::Response) {
      const auto& id = in->response.Id;
      if (!id || id->Text()) continue;  // not one of ours: our ids are numbers
      base::Chan<Answer> ch;
      {
        std::lock_guard lock(mu_);
        auto it = pending_.find(id->Number);
        if (it == pending_.end()) continue;
        ch = it->second;
        pending_.erase(it);
      }
      Answer a;
      a.result = in->response.Result;
      a.error = in->response.Err;
      (void)ch.TrySend(std::move(a));
      continue;
    }
    if (in->kind != tr::Incoming::Request) continue;
    RpcMessage msg;
    msg.Method = std::move(in->request.Method);
    msg.Params = std::move(in->request.Params);
    msg.IsNotification = !in->request.Id.has_value();
    if (in->request.Id) msg.Id = *in->request.Id;
    handler_(ctx, shared_from_this(), std::move(msg));
  }
  End();
}

void RpcLink::End() {
  std::map<int64_t, base::Chan<Answer>> waiting;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    waiting.swap(pending_);
  }
  for (auto& [id, ch] : waiting) {
    Answer a;
    a.ended = true;
    (void)ch.TrySend(std::move(a));
  }
  // The output goes too, so that the peer sees the end.
  (void)conn_->Out->Close();
  cancelDone_();
}

base::Status RpcLink::Send(const std::string& json) {
  std::string frame = FrameMessage(streamType_, json);
  std::lock_guard lock(writeMu_);
  return conn_->Write(frame);
}

base::Result<std::string> RpcLink::Call(const base::Context& ctx, std::string_view method,
                                        const std::optional<std::string>& params) {
  int64_t id = nextId_.fetch_add(1);
  base::Chan<Answer> ch(1);
  {
    std::lock_guard lock(mu_);
    if (ended_) return base::Fail(ErrConnectionClosed);
    pending_[id] = ch;
  }
  auto drop = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };
  if (auto sent = Send(tr::EncodeRequest(tr::Dialect::IPC, method, params, id)); !sent) {
    drop();
    return base::Fail(sent.error());
  }
  auto answer = ch.Recv(ctx);
  if (!answer) {
    drop();
    return base::Fail(answer.error());
  }
  if (answer->ended) return base::Fail(ErrConnectionClosed);
  if (answer->error) {
    return base::Fail(ToError(AcpError{answer->error->Code, answer->error->Message, answer->error->Data}));
  }
  return answer->result ? *answer->result : std::string("null");
}

base::Status RpcLink::Notify(std::string_view method, const std::optional<std::string>& params) {
  if (done_.Done()) return base::Fail(ErrConnectionClosed);
  return Send(tr::EncodeNotification(tr::Dialect::IPC, method, params));
}

base::Status RpcLink::Reply(const tr::ID& id, std::string_view result) {
  return Send(tr::EncodeResult(tr::Dialect::IPC, id, result));
}

base::Status RpcLink::ReplyError(const tr::ID& id, int64_t code, std::string_view message) {
  return Send(tr::EncodeError(tr::Dialect::IPC, id, tr::Error{code, std::string(message), std::nullopt}));
}

base::Status RpcLink::Close() {
  std::call_once(closeOnce_, [&] { closeResult_ = conn_->Close(); });
  return closeResult_;
}

}  // namespace kemor::acp_sdk::connection
