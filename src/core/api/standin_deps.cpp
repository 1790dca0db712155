// Temporary: replaced by the real package (the JSON-RPC dispatch core) when it lands.
#include "core/api/standin_deps.h"

#include "common/logging/logging.h"
#include "core/api/api.h"
#include "core/errors/errors.h"
#include "core/transport/handler/rpc/rpc.h"

namespace kemor::core::api::standin {

using transport::Error;

namespace {
// The real dispatch core behind this adapter, with every method registered.
std::shared_ptr<transport::handler::rpc::ZarnServer> RealServer() {
  static std::shared_ptr<transport::handler::rpc::ZarnServer> s = [] {
    api::Initialize();
    auto server = transport::handler::rpc::NewZarnServer(
        transport::handler::rpc::InitializeProcessors(""), false);
    transport::handler::rpc::SetZarnServerInst(server);
    return server;
  }();
  return s;
}
}  // namespace

ZarnServer::ZarnServer() { (void)RealServer(); }

void ZarnServer::Register(const std::string& method, Method fn) {
  std::lock_guard lock(mu_);
  methods_[method] = std::move(fn);
}

base::Status ZarnServer::Deliver(const base::Context& ctx, transport::WireRequest request) {
  auto server = transport::WsInst();
  if (!server) return base::Failf("no engine-to-client server");
  if (!transport::GetClient(ctx) && !request.IsMock) return base::Failf("no client found in context");
  Method fn;
  {
    std::lock_guard lock(mu_);
    if (auto it = methods_.find(request.Method); it != methods_.end()) fn = it->second;
  }
  if (!fn) return RealServer()->Deliver(ctx, std::move(request));
  if (!request.Id) {
    (void)fn(ctx, request);  // a notification gets no reply
    return base::Ok();
  }
  base::Result<std::string> r = base::Failf("");
  try {
    r = fn(ctx, request);
  } catch (...) {
    return server->Reply(ctx, request, std::nullopt, Error{transport::CodeInternalError, "Internal server error", std::nullopt});
  }
  if (r) return server->Reply(ctx, request, *r, std::nullopt);
  const base::Error& err = r.error();
  if (const Error* rpc = err.As<Error>()) return server->Reply(ctx, request, std::nullopt, *rpc);
  if (auto s = errors::DetectStorageError(err)) return server->Reply(ctx, request, std::nullopt, Error{s->Code, s->Message, std::nullopt});
  if (auto [u, ok] = errors::IsUnifiedError(err); ok) return server->Reply(ctx, request, std::nullopt, Error{u->Code, u->Message, std::nullopt});
  return server->Reply(ctx, request, std::nullopt, Error{transport::CodeInternalError, err.String(), std::nullopt});
}

base::Result<definition::IdeConfig> ZarnServer::GetIdeInfo(const transport::ClientPtr& client) {
  return RealServer()->GetIdeInfo(client);
}

void ZarnServer::UnregisterClient(const transport::ClientPtr& client) { RealServer()->UnregisterClient(client); }

std::shared_ptr<ZarnServer> NewZarnServer() { return std::make_shared<ZarnServer>(); }

namespace {
std::mutex g_mu;
std::shared_ptr<ZarnServer>& Inst() {
  static std::shared_ptr<ZarnServer> s;
  return s;
}
}  // namespace

std::shared_ptr<ZarnServer> ZarnServerInst() {
  std::lock_guard lock(g_mu);
  return Inst();
}

void SetZarnServerInst(std::shared_ptr<ZarnServer> server) {
  std::lock_guard lock(g_mu);
  Inst() = std::move(server);
}

}  // namespace kemor::core::api::standin
