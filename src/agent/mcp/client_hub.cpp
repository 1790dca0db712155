#include "agent/mcp/client_hub.h"

namespace kemor::agent::mcp {

base::Context WithMcpClientHub(const base::Context& ctx, std::shared_ptr<ClientHub> hub) {
  return base::WithValue(ctx, CtxKeyMcpClientHub, std::move(hub));
}

std::shared_ptr<ClientHub> GetMcpClientHub(const base::Context& ctx) {
  const auto* hub = ctx.Value(CtxKeyMcpClientHub);
  return hub ? *hub : nullptr;
}

}  // namespace kemor::agent::mcp
