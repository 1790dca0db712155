#include "core/api/system/standin_deps.h"

namespace kemor::core::api::system::standin {

base::Status UploadDiagnosisBundle(const base::Context&, const std::string&,
                                   const std::vector<std::pair<std::string, std::string>>&) {
  return base::Fail("remote service not available");
}

}  // namespace kemor::core::api::system::standin
