#pragma once
// The heartbeat: tells the remote service the engine is alive, with its environment, IDE versions and
// process statistics, and runs the tasks of the answer. Two kinds post the same content: the heartbeat
// proper ("/api/v1/heartbeat") and the heartbeat telemetry ("/telemetry/api/v1/heartbeat").

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/heartbeat/tasks.h"
#include "core/telemetry/reporter.h"

namespace kemor::core::heartbeat {

// The answer of a heartbeat.
struct Mission {
  int64_t version = 0;
  std::vector<Task> tasks;
};
// A body that is not a JSON object with well-formed fields fails.
base::Result<Mission> ParseMission(const std::string& body);

// "x86_64_linux", "aarch64_darwin", ...
std::string HostSystem();

// The event data of one heartbeat before the record's common fields; reads and then resets the process
// statistics.
telemetry::EventData HeartbeatData();

// One heartbeat each; failures are logged, never returned.
void ReportHeartbeat();
void ReportHeartbeatTelemetry();

// 15 minutes in release builds, 2 minutes otherwise.
base::Duration HeartbeatPeriod();
inline constexpr base::Duration kHeartbeatTelemetryPeriod = std::chrono::seconds(30);

// Start the schedules (first run one period after the start); they run until ctx ends.
void InitHeartbeat(const base::Context& ctx);
void InitHeartbeatTelemetry(const base::Context& ctx);

}  // namespace kemor::core::heartbeat
