#include "core/transport/auth_broadcast.h"

#include <nlohmann/json.hpp>

#include "auth/events.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/transport/comm_server.h"

namespace kemor::core::transport {

namespace {

// Access and refresh tokens go only to the owner-only unix socket and stdio; a websocket client, which
// any local program can open, gets them blanked.
void SendAuthRecord(const base::Context& ctx, const std::string& method, const definition::AuthStatusResult& status) {
  definition::AuthStatusResult blanked = status;
  blanked.Token.clear();
  blanked.RefreshToken.clear();
  std::string full = nlohmann::ordered_json(status).dump();
  std::string without = nlohmann::ordered_json(blanked).dump();
  stable::GoSafe(
      ctx,
      [ctx, method, full, without] {
        auto registry = WsInst();
        if (!registry) return;
        for (const auto& client : registry->GetClientList()) {
          const auto& peer = client ? client->GetPeer() : nullptr;
          if (!peer || client->IsClosed()) continue;
          bool private_link = client->GetConnectionType() != ConnectionType::WebSocket;
          auto [callCtx, cancel] = base::WithTimeout(ctx, ClientTimeout);
          if (auto st = peer->Notify(callCtx, method, private_link ? full : without); !st) {
            common::logging::FromContext(ctx).Warnf("failed to send {}: {}", method, st.error().String());
          }
          cancel();
        }
      },
      stable::SceneSystem);
}

}  // namespace

void RegisterAuthBroadcastListener() {
  auth::SetAuthReportListener([](const base::Context& ctx, const definition::AuthStatusResult& status) {
    SendAuthRecord(ctx, "auth/report", status);
  });
  auth::SetTokenUpdateListener([](const definition::AuthStatusResult& tokens) {
    SendAuthRecord(base::Background(), "auth/syncTokenUpdate", tokens);
  });
}

}  // namespace kemor::core::transport
