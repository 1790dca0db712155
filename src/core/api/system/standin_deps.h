#pragma once
// Temporary: replaced by the real packages (core/telemetry, service diagnosis, tree) when they land.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::core::api::system::standin {

// Logs the event (no telemetry reporter exists yet).
void TelemetryReport(const std::string& eventType, const std::string& requestId,
                     const std::map<std::string, std::string>& data);
// The background steps after initialize: nothing to do until data policy and workspace trees exist.
void InitDataPolicySignStatus(const base::Context& ctx);
void OpenWorkspaceTree(const std::string& uri);
// Uploading a diagnosis bundle needs the remote service, which is not reachable yet: always fails.
base::Status UploadDiagnosisBundle(const base::Context& ctx, const std::string& id,
                                   const std::vector<std::pair<std::string, std::string>>& files);
// The tracing exporter's settings (tracing is off).
struct GrixSettings {
  std::string region_id;
  std::string app_name;
  std::string proxy_uri;
};
GrixSettings GetGrixSettings();

}  // namespace kemor::core::api::system::standin
