#include "core/transport/stdio/stdio_server.h"

#include <thread>

#include "common/logging/logging.h"

namespace kemor::core::transport::stdio {

namespace logging = common::logging;

std::shared_ptr<Server> Server::NewStdioServer(std::shared_ptr<Handler> handler, int inFd, int outFd) {
  std::shared_ptr<Server> s(new Server());
  s->client_ = NewStdioClient();
  s->handler_ = handler;
  if (auto m = ManagerInst()) {
    m->Register(s->client_);
    logging::Info("Pipe client registered to Manager");
  }
  auto client = s->client_;
  s->conn_ = RpcConn::Start(base::Background(), std::make_shared<FdStream>(inFd, outFd, true),
                            {Dialect::Stdio, logging::Named("rpc-handler"), FrameReader::kMaxFrame},
                            [client, handler](const base::Context& connCtx, WireRequest req) {
                              base::Context ctx = WithClient(connCtx, client);
                              // a plain task per request
                              std::thread([handler, ctx, req = std::move(req)]() mutable {
                                if (handler) (void)handler->Deliver(ctx, std::move(req));
                              }).detach();
                            });
  return s;
}

Server::~Server() {
  if (conn_) conn_->Close();
}

base::Result<definition::IdeConfig> Server::GetIdeInfo(const ClientPtr& client) {
  if (!handler_) return base::Failf("cannot find current IDE type");
  return handler_->GetIdeInfo(client);
}

base::Status Server::NotifyClient(const base::Context&, const std::string& method, const RawMessage& params) {
  return conn_->Notify(method, params);
}

base::Status Server::NotifyToClient(const base::Context&, const ClientPtr&, const std::string& method, const RawMessage& params) {
  return conn_->Notify(method, params);
}

void Server::BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  if (auto st = conn_->Notify(method, params); !st) logging::FromContext(ctx).Error("Failed to send request to socket client");
}

void Server::BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  BroadcastClient(ctx, method, params);
}

base::Status Server::Request(const base::Context& ctx, const std::string& method, const RawMessage& params,
                             std::string* result, base::Duration timeout) {
  base::Context callCtx = ctx;
  base::CancelFunc cancel = [] {};
  if (timeout > base::Duration(0)) std::tie(callCtx, cancel) = base::WithTimeout(ctx, timeout);
  auto r = conn_->Call(callCtx, method, params);
  cancel();
  if (!r) return base::Fail(r.error());
  if (result) *result = std::move(*r);
  return base::Ok();
}

base::Status Server::RequestClient(const base::Context& ctx, const std::string& method, const RawMessage& params,
                                   std::string* result, base::Duration timeout) {
  auto st = Request(ctx, method, params, result, timeout);
  if (!st) logging::FromContext(ctx).Error("Failed to send request to socket client");
  return st;
}

base::Status Server::RequestToWsClientWithTimeout(const base::Context& ctx, const ClientPtr&, const std::string& method,
                                                  const RawMessage& params, std::string* result, base::Duration timeout) {
  auto st = Request(ctx, method, params, result, timeout);
  if (!st) logging::FromContext(ctx).Errorf("Failed to send request to socket client, err: {}", st.error().String());
  return st;
}

base::Status Server::Reply(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                           const std::optional<Error>& err) {
  if (!request.Id) return base::Ok();
  base::Status st = err ? conn_->ReplyError(*request.Id, *err) : conn_->ReplyResult(*request.Id, result.value_or("null"));
  if (!st) logging::FromContext(ctx).Error("Failed to send request to socket client");
  return st;
}

}  // namespace kemor::core::transport::stdio
