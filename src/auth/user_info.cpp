#include "auth/user_info.h"

#include <mutex>

namespace kemor::auth {
namespace {
std::mutex g_mu;
std::shared_ptr<const ZarnUserInfo> g_user;
}  // namespace

std::shared_ptr<const ZarnUserInfo> GetCachedUserInfo() {
  std::lock_guard lock(g_mu);
  return g_user;
}

void SetCachedUserInfo(std::shared_ptr<const ZarnUserInfo> user) {
  std::lock_guard lock(g_mu);
  g_user = std::move(user);
}

}  // namespace kemor::auth
