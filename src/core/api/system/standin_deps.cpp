#include "core/api/system/standin_deps.h"

#include "common/logging/logging.h"

namespace kemor::core::api::system::standin {

void TelemetryReport(const std::string& eventType, const std::string& requestId,
                     const std::map<std::string, std::string>& data) {
  common::logging::Debugf("Reporter is not initialized, skipping report: {} {} ({} keys)", eventType, requestId,
                          data.size());
}

void InitDataPolicySignStatus(const base::Context&) {}
void OpenWorkspaceTree(const std::string&) {}

base::Status UploadDiagnosisBundle(const base::Context&, const std::string&,
                                   const std::vector<std::pair<std::string, std::string>>&) {
  return base::Fail("remote service not available");
}

GrixSettings GetGrixSettings() { return {}; }

}  // namespace kemor::core::api::system::standin
