#pragma once
// Temporary: replaced by the real packages (core/stable, core/telemetry, util, config) when they land.

#include <string>

#include "core/transport/standin_deps.h"

namespace kemor::bootstrap::standin {

using core::transport::standin::GetZarnHomePath;
using core::transport::standin::GoSafe;
using core::transport::standin::Report;
using core::transport::standin::SceneBootstrap;
using core::transport::standin::SceneSystem;

// The cache folder: <WorkDir>/cache when WorkDir is set, else <home>/cache.
std::string GetZarnCachePath();
// The operating system's version from /etc/os-release (VERSION_ID, else VERSION), else "unknown"; kept.
std::string GetOsVersion();
// Remote-agent switch of the configuration (off: the configuration package is not built yet).
bool IsAgentMode();
void SetAgentMode(bool on);
// Loads the local configuration files (nothing to load yet).
void InitLocalConfig();

}  // namespace kemor::bootstrap::standin

namespace kemor::bootstrap::standin {

// Port range (first, last) by the rule: preferred port, overridden by the variable's "first[-last]".
std::pair<int, int> GetPortRange(int preferred, const char* variable);
std::pair<int, int> GetWebsocketPortRange();
std::pair<int, int> GetHttpPortRange();

}  // namespace kemor::bootstrap::standin
