#include "core/transport/auth_broadcast.h"

#include <nlohmann/json.hpp>

#include "auth/events.h"
#include "core/transport/comm_server.h"

namespace kemor::core::transport {

void RegisterAuthBroadcastListener() {
  auth::SetAuthReportListener([](const base::Context& ctx, const definition::AuthStatusResult& status) {
    nlohmann::ordered_json param = status;
    SendBroadcast(ctx, "auth/report", param.dump());
  });
  auth::SetTokenUpdateListener([](const definition::AuthStatusResult& tokens) {
    nlohmann::ordered_json param = tokens;
    SendBroadcastWithTimeout(base::Background(), "auth/syncTokenUpdate", param.dump());
  });
}

}  // namespace kemor::core::transport
