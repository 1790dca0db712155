#include "bootstrap/modules/adapter/adapter.h"

#include "auth/request_auth.h"
#include "auth/user_info.h"
#include "config/user_config.h"
#include "core/telemetry/current_user.h"
#include "global/global.h"

namespace kemor::bootstrap::modules::adapter {
namespace {

struct ProxySettings {
  std::string mode;
  std::string manual;
};

ProxySettings ReadProxySettings() {
  auto store = config::UserConfig();
  if (!store) return {};
  auto c = store->GetConfig();
  return {c.ProxyMode, c.HttpProxy};
}

}  // namespace

base::Status remotingAuthProvider::AuthenticateRequest(common::remoting::client::Request& req, std::string_view url_path,
                                                       std::string_view body) {
  return auth::AuthToken(req, url_path, body);
}

base::Status remotingAuthProvider::EnsureTokenValid() { return auth::EnsureTokenValid(); }

std::optional<common::remoting::client::UserInfo> remotingAuthProvider::GetUserInfo() {
  auto user = auth::GetCachedUserInfo();
  if (!user) return std::nullopt;
  common::remoting::client::UserInfo info;
  info.UserId = user->Uid;
  info.UserKey = user->Key;
  info.EncryptedUserInfo = user->EncryptUserInfo;
  info.TokenExpireTime = user->TokenExpireTime;
  return info;
}

std::string remotingProxyAdapter::GetEffectiveProxyURL() {
  auto s = ReadProxySettings();
  if (s.mode == "manual") return s.manual;
  if (s.mode == "system") return global::HttpsProxy;
  return "";
}

std::string remotingProxyAdapter::GetManualProxy() { return ReadProxySettings().manual; }

std::string remotingProxyAdapter::GetProxyMode() { return ReadProxySettings().mode; }

std::string remotingProxyAdapter::GetSystemProxy() { return global::HttpsProxy; }

bool remotingProxyAdapter::IsProxyEnabled() { return !GetEffectiveProxyURL().empty(); }

void InstallCurrentUserProvider() {
  core::telemetry::SetCurrentUserProvider([]() -> std::optional<core::telemetry::CurrentUser> {
    auto user = auth::GetCachedUserInfo();
    if (!user) return std::nullopt;
    return core::telemetry::CurrentUser{user->Aid, user->Uid, user->YxUid, user->OrgId, user->UserSourceChannel};
  });
}

}  // namespace kemor::bootstrap::modules::adapter
