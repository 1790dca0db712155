// Temporary: replaced by the real package (the JSON-RPC dispatch core) when it lands.
#include "core/api/standin_deps.h"

#include "common/logging/logging.h"
#include "core/errors/errors.h"

namespace kemor::core::api::standin {

using transport::Error;

ZarnServer::ZarnServer() {
  Register("ping", [](const base::Context&, const transport::WireRequest&) -> base::Result<std::string> {
    return std::string(R"({"success":true})");
  });
}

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
  if (!request.Id) {
    if (fn) (void)fn(ctx, request);  // a notification gets no reply
    return base::Ok();
  }
  if (!fn) {
    return server->Reply(ctx, request, std::nullopt,
                         transport::NewErrorf(transport::CodeMethodNotFound, "method not found: {}", request.Method));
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

base::Result<definition::IdeConfig> ZarnServer::GetIdeInfo(const transport::ClientPtr&) {
  return base::Failf("cannot find current IDE type");
}

void ZarnServer::UnregisterClient(const transport::ClientPtr&) {}

std::shared_ptr<ZarnServer> NewZarnServer() { return std::make_shared<ZarnServer>(); }

namespace {
std::mutex g_mu;
std::shared_ptr<ZarnServer>& Inst() {
  static auto* s = new std::shared_ptr<ZarnServer>();  // never destroyed: tasks may outlive exit
  return *s;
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
