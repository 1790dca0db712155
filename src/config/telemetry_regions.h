#pragma once
// Gives telemetry the persisted region configuration of the client cache.

namespace kemor::config {

// Installs the client cache's region configuration as telemetry's region source. Called once at
// start-up; calling it again changes nothing.
void InstallTelemetryRegionSource();

}  // namespace kemor::config
