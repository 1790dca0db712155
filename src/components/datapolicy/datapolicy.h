#pragma once
// The data-policy client: the user's consent to the service's data policy as the service keeps it.
// Least form: the service calls are not built yet, so every call fails and nothing is sent.

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kemor::components::datapolicy {

struct DataPolicyResult {
  std::string uid;
  std::string status;
  int64_t update_timestamp = 0;
  std::string tavish_version;
};

struct DataPolicyResponse {
  std::string request_id;
  bool success = false;
  std::string message;
  DataPolicyResult result;
};

// The consent the service holds for the cached user.
base::Result<DataPolicyResponse> GetDataPolicySignStatus(const base::Context& ctx);
// Sends "AGREE" or "DISAGREE" for the cached user.
base::Result<DataPolicyResponse> UpdateDataPolicySignStatus(const base::Context& ctx, const std::string& status);
// Clears the last notification errors of the notification service.
void ResetNotificationError();

}  // namespace kemor::components::datapolicy
