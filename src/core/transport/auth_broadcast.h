#pragma once
// Passes the account package's events on to the connected clients: a login status as "auth/report",
// a refreshed token as "auth/syncTokenUpdate".

namespace kemor::core::transport {

// Subscribes to the account events; called once at start (again: replaces the subscription).
void RegisterAuthBroadcastListener();

}  // namespace kemor::core::transport
