#pragma once
// The signed-in user as telemetry and the guarded launcher see it. The account package sits above them,
// so the engine installs a provider at start; without one there is no user.

#include <functional>
#include <optional>
#include <string>

namespace kemor::core::telemetry {

struct CurrentUser {
  std::string Aid;
  std::string Uid;
  std::string YxUid;
  std::string OrgId;
  std::string UserSourceChannel;
};

using CurrentUserProvider = std::function<std::optional<CurrentUser>()>;

// Installs (or, with an empty function, removes) the provider.
void SetCurrentUserProvider(CurrentUserProvider provider);
// The provider's answer; none when no provider is installed or nobody is signed in.
std::optional<CurrentUser> GetCurrentUser();

}  // namespace kemor::core::telemetry
