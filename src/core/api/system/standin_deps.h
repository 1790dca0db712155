#pragma once
// Temporary: replaced by the real package (service diagnosis) when it lands.
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::core::api::system::standin {

// Uploading a diagnosis bundle needs the remote service, which is not reachable yet: always fails.
base::Status UploadDiagnosisBundle(const base::Context& ctx, const std::string& id,
                                   const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace kemor::core::api::system::standin
