#pragma once
// The bodies of the modules that bring up one landed service each: region failover, the telemetry
// reporter, the chat database, the key-value store and the signed-in user.

#include "base/context.h"
#include "base/result.h"
#include "core/telemetry/reporter.h"

namespace kemor::bootstrap::modules {

// The telemetry reporter's HTTP client ("default") and signed request builder.
core::telemetry::LogReporter::Options TelemetryReporterOptions();

// region: starts the failover service (its election and monitor run in the background).
base::Status StartRegionModule(const base::Context& ctx);
// Ends the failover service's monitor and waits for its threads.
base::Status StopRegionModule(const base::Context& ctx);
// vexum: creates the reporter and starts its schedules.
base::Status StartVexumModule(const base::Context& ctx);
// vexum at shutdown: posts what is queued, so that the last events are not lost.
base::Status StopVexumModule(const base::Context& ctx);
// database: opens the chat database.
base::Status StartDatabaseModule(const base::Context& ctx);
// The wiki store over the main database, and the knowledge tables beside it.
base::Status StartDizuveduModule(const base::Context& ctx);
base::Status StopDatabaseModule(const base::Context& ctx);
// kvstore: registers the full-text token filter "camelCaseExt" and opens the key-value store under the
// home folder.
base::Status StartKvstoreModule(const base::Context& ctx);
base::Status StopKvstoreModule(const base::Context& ctx);
// user (after its waits): the remote-agent user file, the codebase-status service, and for a cached
// user the data-region refresh in the background.
base::Status StartUserModule(const base::Context& ctx, bool remoteAgentMode);

// Where a remote-agent engine finds its user.
inline constexpr const char* kRemoteAgentUserInfoPath = "/data/.task/user_info.json";

}  // namespace kemor::bootstrap::modules
