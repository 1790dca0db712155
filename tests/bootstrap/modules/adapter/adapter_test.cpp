#include "bootstrap/modules/adapter/adapter.h"

#include <gtest/gtest.h>

#include "auth/request_auth.h"
#include "auth/user_info.h"
#include "config/user_config.h"
#include "core/telemetry/current_user.h"
#include "global/global.h"

namespace kemor::bootstrap::modules::adapter {
namespace {

// Installs a settings store (or none) and a system proxy for one test, restoring both afterwards.
class ProxyEnv {
 public:
  ProxyEnv(std::optional<std::pair<std::string, std::string>> settings, std::string system)
      : old_store_(config::UserConfig()), old_proxy_(global::HttpsProxy) {
    if (settings) {
      auto store = config::NewMemoryUserConfigManager();
      EXPECT_TRUE(store->Update("proxyMode", settings->first).has_value());
      EXPECT_TRUE(store->Update("httpProxy", settings->second).has_value());
      config::SetUserConfig(store);
    } else {
      config::SetUserConfig(nullptr);
    }
    global::HttpsProxy = std::move(system);
  }
  ~ProxyEnv() {
    config::SetUserConfig(old_store_);
    global::HttpsProxy = old_proxy_;
  }

 private:
  std::shared_ptr<config::UserConfigManager> old_store_;
  std::string old_proxy_;
};

TEST(RemotingProxyAdapter, ModesTable) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> settings;  // mode, manual proxy
    std::string system;
    std::string effective;
    bool enabled;
  };
  const Case cases[] = {
      {"manual with proxy", std::pair{"manual", "http://127.0.0.1:8080"}, "http://sys:1", "http://127.0.0.1:8080", true},
      {"manual empty ignores system", std::pair{"manual", ""}, "http://sys:1", "", false},
      {"system", std::pair{"system", "http://127.0.0.1:8080"}, "http://sys:1", "http://sys:1", true},
      {"system without system proxy", std::pair{"system", "http://127.0.0.1:8080"}, "", "", false},
      {"capitalised mode is neither", std::pair{"Manual", "http://127.0.0.1:8080"}, "http://sys:1", "", false},
      {"no store yet", std::nullopt, "http://sys:1", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnv env(c.settings, c.system);
    remotingProxyAdapter a;
    EXPECT_EQ(a.GetEffectiveProxyURL(), c.effective);
    EXPECT_EQ(a.IsProxyEnabled(), c.enabled);
    EXPECT_EQ(a.GetSystemProxy(), c.system);
    EXPECT_EQ(a.GetProxyMode(), c.settings ? c.settings->first : "");
    EXPECT_EQ(a.GetManualProxy(), c.settings ? c.settings->second : "");
  }
}

TEST(RemotingAuthProvider, UserInfoFromCachedUser) {
  remotingAuthProvider p;
  auth::SetCachedUserInfo(nullptr);
  EXPECT_FALSE(p.GetUserInfo().has_value());

  auto user = std::make_shared<auth::ZarnUserInfo>();
  user->Uid = "u-1";
  user->Key = "k-1";
  user->EncryptUserInfo = "enc";
  user->TokenExpireTime = 1700000000123;
  auth::SetCachedUserInfo(user);
  auto info = p.GetUserInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->UserId, "u-1");
  EXPECT_EQ(info->UserKey, "k-1");
  EXPECT_EQ(info->EncryptedUserInfo, "enc");
  EXPECT_EQ(info->TokenExpireTime, 1700000000123);
  auth::SetCachedUserInfo(nullptr);
}

TEST(CurrentUserProvider, TelemetrySeesTheCachedUser) {
  InstallCurrentUserProvider();
  auth::SetCachedUserInfo(nullptr);
  EXPECT_FALSE(core::telemetry::GetCurrentUser().has_value());

  auto user = std::make_shared<auth::ZarnUserInfo>();
  user->Aid = "a-1";
  user->Uid = "u-1";
  user->YxUid = "y-1";
  user->OrgId = "o-1";
  user->UserSourceChannel = "web";
  auth::SetCachedUserInfo(user);
  auto got = core::telemetry::GetCurrentUser();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Aid, "a-1");
  EXPECT_EQ(got->Uid, "u-1");
  EXPECT_EQ(got->YxUid, "y-1");
  EXPECT_EQ(got->OrgId, "o-1");
  EXPECT_EQ(got->UserSourceChannel, "web");
  auth::SetCachedUserInfo(nullptr);
  core::telemetry::SetCurrentUserProvider(nullptr);
}

TEST(RemotingAuthProvider, SigningWithoutUserFails) {
  remotingAuthProvider p;
  auth::SetCachedUserInfo(nullptr);
  common::remoting::client::Request req;
  auto st = p.AuthenticateRequest(req, "/api/v1/x", "{}");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(auth::ErrUserNotLogin));
  auto check = p.EnsureTokenValid();
  ASSERT_FALSE(check.has_value());
  EXPECT_TRUE(check.error().Is(auth::ErrUserNotLoggedIn));
}

}  // namespace
}  // namespace kemor::bootstrap::modules::adapter
