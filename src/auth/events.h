#pragma once
// What the account package tells the rest of the engine. The transport sits above this package, so it
// subscribes at start and passes the news on to the connected clients; with no subscriber an event goes
// nowhere. Listeners run on the thread that raises the event and must not block.

#include <functional>
#include <string>

#include "base/context.h"
#include "definition/login_records.h"

namespace kemor::auth {

// A login status for the clients reached through ctx.
using AuthReportListener =
    std::function<void(const base::Context& ctx, const definition::AuthStatusResult& status)>;
// A refreshed token of the signed-in user (id, token, refresh token, expiry) for every client.
using TokenUpdateListener = std::function<void(const definition::AuthStatusResult& tokens)>;
// The service endpoint setting was (re)applied; ctx is the call that changed it.
using EndpointChangeListener = std::function<void(const base::Context& ctx, const std::string& endpoint)>;
// A user's login completed and their info is saved; raised from a task of its own, so the listener may
// do storage work.
using LoginCompleteListener = std::function<void()>;

// Each replaces the listener of its event (an empty function removes it).
void SetAuthReportListener(AuthReportListener listener);
void SetTokenUpdateListener(TokenUpdateListener listener);
void SetEndpointChangeListener(EndpointChangeListener listener);
void SetLoginCompleteListener(LoginCompleteListener listener);

void RaiseAuthReport(const base::Context& ctx, const definition::AuthStatusResult& status);
void RaiseTokenUpdate(const definition::AuthStatusResult& tokens);
void RaiseEndpointChange(const base::Context& ctx, const std::string& endpoint);
void RaiseLoginComplete();

}  // namespace kemor::auth
