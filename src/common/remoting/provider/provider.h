#pragma once
// Pluggable seams through which the remoting kit reaches login and user settings: process-wide
// providers with do-nothing defaults, replaced by the engine at start.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "common/remoting/client/http.h"
#include "common/remoting/client/proxy.h"

namespace kemor::common::remoting::provider {

class AuthProvider {
 public:
  virtual ~AuthProvider() = default;
  // Adds the user's signature headers to req.
  virtual base::Status AuthenticateRequest(client::Request& req, std::string_view url_path, std::string_view body) = 0;
  virtual base::Status EnsureTokenValid() = 0;
  virtual std::optional<client::UserInfo> GetUserInfo() = 0;
};

class NopAuthProvider final : public AuthProvider {
 public:
  base::Status AuthenticateRequest(client::Request&, std::string_view, std::string_view) override { return base::Ok(); }
  base::Status EnsureTokenValid() override { return base::Ok(); }
  std::optional<client::UserInfo> GetUserInfo() override { return std::nullopt; }
};

class ProxyConfigProvider {
 public:
  virtual ~ProxyConfigProvider() = default;
  virtual std::string GetEffectiveProxyURL() = 0;
  virtual std::string GetManualProxy() = 0;
  virtual std::string GetProxyMode() = 0;
  virtual std::string GetSystemProxy() = 0;
  virtual bool IsProxyEnabled() = 0;
};

class NopProxyConfigProvider final : public ProxyConfigProvider {
 public:
  std::string GetEffectiveProxyURL() override { return ""; }
  std::string GetManualProxy() override { return ""; }
  std::string GetProxyMode() override { return ""; }
  std::string GetSystemProxy() override { return ""; }
  bool IsProxyEnabled() override { return false; }
};

// Setters ignore a null provider.
void SetAuthProvider(std::shared_ptr<AuthProvider> p);
std::shared_ptr<AuthProvider> GetAuthProvider();
void SetProxyConfigProvider(std::shared_ptr<ProxyConfigProvider> p);
std::shared_ptr<ProxyConfigProvider> GetProxyConfigProvider();

}  // namespace kemor::common::remoting::provider
