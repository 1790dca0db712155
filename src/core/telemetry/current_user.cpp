#include "core/telemetry/current_user.h"

#include <memory>
#include <mutex>

namespace kemor::core::telemetry {
namespace {
std::mutex g_mu;
std::shared_ptr<const CurrentUserProvider> g_provider;
}  // namespace

void SetCurrentUserProvider(CurrentUserProvider provider) {
  auto p = provider ? std::make_shared<const CurrentUserProvider>(std::move(provider)) : nullptr;
  std::lock_guard lock(g_mu);
  g_provider = std::move(p);
}

std::optional<CurrentUser> GetCurrentUser() {
  std::shared_ptr<const CurrentUserProvider> p;
  {
    std::lock_guard lock(g_mu);
    p = g_provider;
  }
  // Called outside the lock: the provider may take locks of its own.
  return p ? (*p)() : std::nullopt;
}

}  // namespace kemor::core::telemetry
