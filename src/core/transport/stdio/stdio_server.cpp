#include "core/transport/stdio/stdio_server.h"

#include "common/logging/logging.h"
#include "core/stable/stable.h"

namespace kemor::core::transport::stdio {

namespace logging = common::logging;

namespace {

// The one connection as its client's peer.
class StdioPeer : public Peer {
 public:
  // Weak: the connection's handler holds the client, which holds this peer.
  explicit StdioPeer(std::weak_ptr<RpcConn> conn) : conn_(std::move(conn)) {}

  base::Status Notify(const base::Context&, const std::string& method, const RawMessage& params) override {
    auto conn = conn_.lock();
    if (!conn) return base::Fail(ErrConnectionClosed);
    return conn->Notify(method, params);
  }

  base::Status Request(const base::Context& ctx, const std::string& method, const RawMessage& params, std::string* result,
                       base::Duration timeout) override {
    auto conn = conn_.lock();
    base::Context callCtx = ctx;
    base::CancelFunc cancel = [] {};
    if (timeout > base::Duration(0)) std::tie(callCtx, cancel) = base::WithTimeout(ctx, timeout);
    auto r = conn ? conn->Call(callCtx, method, params) : base::Result<std::string>(base::Fail(ErrConnectionClosed));
    cancel();
    if (!r) {
      logging::FromContext(ctx).Error("Failed to send request to socket client");
      return base::Fail(r.error());
    }
    if (result) *result = std::move(*r);
    return base::Ok();
  }

  base::Status Reply(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                     const std::optional<Error>& err) override {
    if (!request.Id) return base::Ok();
    auto conn = conn_.lock();
    base::Status st = !conn ? base::Fail(ErrConnectionClosed)
                      : err ? conn->ReplyError(*request.Id, *err)
                            : conn->ReplyResult(*request.Id, result.value_or("null"));
    if (!st) logging::FromContext(ctx).Error("Failed to send request to socket client");
    return st;
  }

 private:
  std::weak_ptr<RpcConn> conn_;
};

}  // namespace

std::shared_ptr<Server> Server::NewStdioServer(std::shared_ptr<Handler> handler, int inFd, int outFd, EndedFunc onEnded) {
  std::shared_ptr<Server> s(new Server());
  s->client_ = NewStdioClient();
  auto client = s->client_;
  // the connection exists only after Create returns: the end callback finds it through this slot
  auto connSlot = std::make_shared<std::weak_ptr<RpcConn>>();
  auto ended = [connSlot, onEnded = std::move(onEnded)] {
    auto conn = connSlot->lock();
    std::string reason = conn ? conn->EndReason() : std::string("end of stream");
    if (reason == "end of stream") {
      logging::Info("stdio: end of input");
    } else {
      logging::Errorf("stdio: the connection failed: {}", reason);
    }
    if (onEnded) onEnded(reason);
  };
  RpcConn::Options options{Dialect::Stdio, logging::Named("rpc-handler"), FrameReader::kMaxFrame, std::move(ended)};
  options.drainAtEnd = kDrainAtEnd;
  if (handler) options.answersAtOnce = [handler](const WireRequest& r) { return handler->AnswersAtOnce(r.Method); };
  s->conn_ = RpcConn::Create(base::Background(), std::make_shared<FdStream>(inFd, outFd, true), std::move(options),
                             [client, handler](const base::Context& connCtx, WireRequest req) {
                               // the request's context carries its client, whose peer answers on this connection
                               DeliverGuarded(handler, WithClient(connCtx, client), std::move(req));
                             });
  *connSlot = s->conn_;
  client->Bind(std::make_shared<StdioPeer>(s->conn_));
  if (auto m = ManagerInst()) {
    m->Register(s->client_);
    logging::Info("Pipe client registered to Manager");
  }
  s->conn_->Begin();
  return s;
}

Server::~Server() {
  if (conn_) conn_->Close();
}

void Server::BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  if (auto st = conn_->Notify(method, params); !st) logging::FromContext(ctx).Error("Failed to send request to socket client");
}

void Server::BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  BroadcastClient(ctx, method, params);
}

}  // namespace kemor::core::transport::stdio
