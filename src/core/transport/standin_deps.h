#pragma once
// Temporary: replaced by the real packages (core/stable, core/telemetry, util) when they land.

#include <functional>
#include <map>
#include <string>

#include "base/context.h"

namespace kemor::core::transport::standin {

// Runs fn in a pooled task and returns at once; an exception escaping fn is caught and logged with the scene.
void GoSafe(const base::Context& ctx, std::function<void()> fn, const std::string& scene);
inline const std::string SceneBootstrap = "bootstrap";
inline const std::string SceneSystem = "system";

// Telemetry event: no reporter exists yet, so the event is logged as skipped and dropped.
void Report(const std::string& event, const std::string& requestId, const std::map<std::string, std::string>& data);

// The engine's home folder: KEMOR_HOME, else the process-wide WorkDir, else the folder above the executable's
// "/bin/", else ~/.kemor (the system cache folder when there is no home).
std::string GetZarnHomePath();

}  // namespace kemor::core::transport::standin
