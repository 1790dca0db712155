#pragma once
// The remoting kit's logger, writing to the engine log at a fixed level per operation.

#include "common/remoting/logging/logger.h"

namespace kemor::bootstrap::modules {

class loggerAdapter final : public common::remoting::logging::Logger {
 public:
  void Debug(std::string_view msg) override;
  void Info(std::string_view msg) override;
  void Warn(std::string_view msg) override;
  void Error(std::string_view msg) override;
};

// Installs the engine's logger, auth and proxy providers into the remoting kit, the current user into
// telemetry and the region failover service's hooks into the named HTTP clients.
void InstallRemotingAdapters();
// The remoting module's start: the adapters, then the system proxy, then the named HTTP clients (built
// with the proxy found).
void StartRemoting();

}  // namespace kemor::bootstrap::modules
