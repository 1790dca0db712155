#pragma once
// Temporary: replaced by the real packages (service diagnosis, workspace tree) when they land.
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::core::api::system::standin {

// The background step after initialize: nothing to do until workspace trees exist.
void OpenWorkspaceTree(const std::string& uri);
// Uploading a diagnosis bundle needs the remote service, which is not reachable yet: always fails.
base::Status UploadDiagnosisBundle(const base::Context& ctx, const std::string& id,
                                   const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace kemor::core::api::system::standin
