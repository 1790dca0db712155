#pragma once
// The account methods: login (browser, key pair, personal token, device), status, identities,
// switching, logout, polling, data-policy consent, and the user sync and token refresh that an
// editor pushes into the engine.

#include "base/result.h"
#include "core/transport/handler/rpc/rpc.h"
#include "core/transport/handler/rpc/typed.h"
#include "definition/login_records.h"

namespace kemor::core::api::auth {

namespace rpc = ::kemor::core::transport::handler::rpc;

// Registers login/*, dataPolicy/* and auth/*.
void InitHandlers();

// Access and refresh tokens go only to the engine's private links (the owner-only unix socket and
// stdio); a websocket client gets them blanked.
void BlankTokensForClient(const rpc::HandlerContext& hc, definition::AuthStatusResult& status);

base::Result<definition::LoginRequestResult> GenerateNonceHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<definition::LoginRequestResult> GenerateUrlHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<definition::LoginAuthCallbackResult> AuthCallbackHandler(rpc::HandlerContext& hc,
                                                                      definition::LoginAuthCallbackParam& p);
base::Result<definition::SignStatusResult> SignHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<definition::SignStatusResult> CancelHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<definition::SignStatusResult> QueryHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<definition::LoginStartResult> LoginHandler(rpc::HandlerContext& hc, definition::LoginParams& p);
base::Result<definition::AuthStatusResult> StatusHandler(rpc::HandlerContext& hc, definition::AuthStatusParams& p);
base::Result<definition::SwitchAccountInfoResult> SwitchAccountHandler(rpc::HandlerContext& hc,
                                                                       definition::SwitchAccountParams& p);
base::Result<definition::LogoutResult> LogoutHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<definition::BaseResult> StopPollingHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<std::optional<definition::LoginAuthCallbackResult>> DeviceLoginHandler(rpc::HandlerContext& hc,
                                                                                    definition::DeviceLoginParams& p);
base::Result<definition::SyncUserInfoResult> SyncUserInfoHandler(rpc::HandlerContext& hc,
                                                                 definition::SyncUserInfoParams& p);
base::Result<definition::RefreshTokenResult> RefreshTokenHandler(rpc::HandlerContext& hc,
                                                                 definition::RefreshTokenParams& p);

}  // namespace kemor::core::api::auth
