#include "components/datapolicy/datapolicy.h"

namespace kemor::components::datapolicy {

base::Result<DataPolicyResponse> GetDataPolicySignStatus(const base::Context&) {
  return base::Fail("data policy service is not available");
}

base::Result<DataPolicyResponse> UpdateDataPolicySignStatus(const base::Context&, const std::string&) {
  return base::Fail("data policy service is not available");
}

void ResetNotificationError() {}

}  // namespace kemor::components::datapolicy
