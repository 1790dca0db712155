#include "core/telemetry/current_user.h"

#include "base/hook.h"

namespace kemor::core::telemetry {
namespace {
base::Hook<CurrentUserProvider> g_provider;
}  // namespace

void SetCurrentUserProvider(CurrentUserProvider provider) { g_provider.Set(std::move(provider)); }

std::optional<CurrentUser> GetCurrentUser() {
  auto p = g_provider.Get();
  return p ? (*p)() : std::nullopt;
}

}  // namespace kemor::core::telemetry
