#pragma once
// The engine's implementations of the remoting kit's and telemetry's providers: thin, stateless adapters
// over the signed-in user, the user settings store and the process-wide system proxy.

#include <memory>

#include "common/remoting/provider/provider.h"

namespace kemor::bootstrap::modules::adapter {

class remotingAuthProvider final : public common::remoting::provider::AuthProvider {
 public:
  base::Status AuthenticateRequest(common::remoting::client::Request& req, std::string_view url_path,
                                   std::string_view body) override;
  base::Status EnsureTokenValid() override;
  std::optional<common::remoting::client::UserInfo> GetUserInfo() override;
};

// Reads the settings at every call; before the settings store exists the mode reads as empty.
class remotingProxyAdapter final : public common::remoting::provider::ProxyConfigProvider {
 public:
  std::string GetEffectiveProxyURL() override;
  std::string GetManualProxy() override;
  std::string GetProxyMode() override;
  std::string GetSystemProxy() override;
  bool IsProxyEnabled() override;
};

// Gives telemetry and the guarded launcher the signed-in user of the account package.
void InstallCurrentUserProvider();

}  // namespace kemor::bootstrap::modules::adapter
