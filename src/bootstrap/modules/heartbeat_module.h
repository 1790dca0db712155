#pragma once
// The heartbeat module and the hooks run once the engine has started.

#include "base/context.h"
#include "base/result.h"

namespace kemor::bootstrap::modules {

// Lets the heartbeat reach the local server's clients and starts both heartbeat schedules.
base::Status StartHeartbeatModule(const base::Context& ctx);

// After the communication servers started: the tracing exporter set-up and one heartbeat, in a task.
void RunPostStartHooks();

}  // namespace kemor::bootstrap::modules
