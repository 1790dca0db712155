#include "common/remoting/provider/provider.h"

#include <shared_mutex>

namespace kemor::common::remoting::provider {
namespace {
std::shared_mutex g_auth_mu;
std::shared_mutex g_proxy_mu;
std::shared_ptr<AuthProvider>& AuthSlot() {
  static std::shared_ptr<AuthProvider> p = std::make_shared<NopAuthProvider>();
  return p;
}
std::shared_ptr<ProxyConfigProvider>& ProxySlot() {
  static std::shared_ptr<ProxyConfigProvider> p = std::make_shared<NopProxyConfigProvider>();
  return p;
}
}  // namespace

void SetAuthProvider(std::shared_ptr<AuthProvider> p) {
  if (!p) return;
  std::unique_lock lock(g_auth_mu);
  AuthSlot() = std::move(p);
}
std::shared_ptr<AuthProvider> GetAuthProvider() {
  std::shared_lock lock(g_auth_mu);
  return AuthSlot();
}
void SetProxyConfigProvider(std::shared_ptr<ProxyConfigProvider> p) {
  if (!p) return;
  std::unique_lock lock(g_proxy_mu);
  ProxySlot() = std::move(p);
}
std::shared_ptr<ProxyConfigProvider> GetProxyConfigProvider() {
  std::shared_lock lock(g_proxy_mu);
  return ProxySlot();
}

}  // namespace kemor::common::remoting::provider
