#pragma once
// A fake remote service with the engine's settings pointed at it through an env.json.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "common/remoting/provider/provider.h"
#include "config/client_cache.h"
#include "config/env_config.h"
#include "remoting/clients.h"
#include "remoting/message_encoding.h"
#include "remoting/settings.h"
#include "support/fake_remote_service.h"
#include "support/test_util.h"

namespace kemor::remoting::testing {

// Signs "auth" requests the way a signed-in user would; records what it was asked to sign.
class TestAuthProvider final : public common::remoting::provider::AuthProvider {
 public:
  base::Status AuthenticateRequest(common::remoting::client::Request& req, std::string_view path,
                                   std::string_view body) override {
    std::lock_guard lock(mu);
    signed_path = std::string(path);
    signed_body = std::string(body);
    if (user_id.empty()) return base::Failf("user not login");
    req.SetHeader("Authorization", "Bearer ZARN.token.sig");
    req.SetHeader("Zarn-User", user_id);
    return base::Ok();
  }
  base::Status EnsureTokenValid() override { return base::Ok(); }
  std::optional<common::remoting::client::UserInfo> GetUserInfo() override {
    std::lock_guard lock(mu);
    if (user_id.empty()) return std::nullopt;
    return common::remoting::client::UserInfo{user_id, "", "", 0};
  }
  std::mutex mu;
  std::string user_id = "u 1";
  std::string signed_path, signed_body;
};

class RemoteFixture : public ::testing::Test {
 protected:
  static std::string Encode(std::string_view b) { return EncodeMessage(b); }
  static std::string Decode(std::string_view t) { return DecodeMessage(t).value_or(""); }

  void SetUp() override {
    kemor::testing::FakeRemoteService::Options o;
    o.app_code = "tcod";
    o.app_salt = "TESTSALT0123456789abcdefghijklmn";
    o.encode = Encode;
    o.decode = Decode;
    fake = std::make_unique<kemor::testing::FakeRemoteService>(o);
    ASSERT_TRUE(fake->Start());
    WriteEnv(fake->Endpoint(), "1");
    config::SetPersistentCache(std::make_shared<config::PersistentCacheManager>((dir / "cache.json").string()));
    auth = std::make_shared<TestAuthProvider>();
    common::remoting::provider::SetAuthProvider(auth);
    ResetClientManagerForTest();
    InitClientsWithConfig(InitClientsConfig{false, false, 300});
  }
  void TearDown() override {
    fake->Stop();
    config::ResetEnvConfigState();
    config::SetPersistentCache(nullptr);
  }
  void WriteEnv(const std::string& endpoint, const std::string& encode) {
    nlohmann::json env = {
        {"remote_config",
         {{"login_url", "https://login.example.test/device/selectAccounts"},
          {"big_model_endpoint", endpoint},
          {"message_encode", encode}}},
        {"remoting_config", {{"app_code", "tcod"}, {"app_salt", "TESTSALT0123456789abcdefghijklmn"}}}};
    std::ofstream(dir / "env.json") << env.dump(2);
    config::ResetEnvConfigState();
    config::loadEnvConfigFrom((dir / "env.json").string());
    config::ConfigureRemoteConfig();
    ASSERT_TRUE(LoadSettingsFrom((dir / "env.json").string()));
  }

  kemor::testing::TempDir tmp_{"krem"};
  std::filesystem::path dir = tmp_.Path();
  std::unique_ptr<kemor::testing::FakeRemoteService> fake;
  std::shared_ptr<TestAuthProvider> auth;
};

}  // namespace kemor::remoting::testing
