#pragma once
// Which data node serves the signed-in user's code index, asked of the server and saved in the
// region cache.

#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"

namespace kemor::remoting::regionha {

struct UserDataRegion {
  std::string UserId;
  std::string Repo;
  std::string Ra;
  bool IsEmpty() const { return Repo.empty() && Ra.empty(); }
  bool IsPartialEmpty() const { return Repo.empty() != Ra.empty(); }
};

inline constexpr int maxRetryAttempts = 3;
inline constexpr base::Duration sleepBetweenRequests = std::chrono::milliseconds(200);

// Asks and saves; reports only through the log.
void CheckUpdateUserDataRegion();

base::Result<std::optional<UserDataRegion>> getUserDataNodeEndpointV2();
base::Result<std::optional<UserDataRegion>> fetchUserDataRegionConfigV2();

}  // namespace kemor::remoting::regionha
