#pragma once
// A home folder in a temp dir, a fake remote service the engine's settings point at, a fake clock
// and a test RSA key pair whose public half wraps the saved users' temporary keys.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "auth/settings.h"
#include "auth/user_info.h"
#include "base/clock.h"
#include "common/logging/logging.h"
#include "common/remoting/provider/provider.h"
#include "config/env_config.h"
#include "encrypt/encrypt.h"
#include "global/global.h"
#include "remoting/clients.h"
#include "remoting/message_encoding.h"
#include "remoting/settings.h"
#include "support/fake_remote_service.h"
#include "support/test_util.h"
#include "util/sysinfo.h"

namespace kemor::auth::testing {

using kemor::testing::ReadFile;

inline constexpr const char* kAppCode = "tcod";
inline constexpr const char* kAppSalt = "TESTSALT0123456789abcdefghijklmn";

// An RSA-1024 key pair made once per process.
struct TestRsaKey {
  EVP_PKEY* key = nullptr;
  std::string public_pem;
  TestRsaKey() {
    key = EVP_RSA_gen(1024);
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(b, key);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    public_pem.assign(data, static_cast<size_t>(n));
    BIO_free(b);
  }
  // PKCS#1 v1.5 decryption with the private half.
  std::string Decrypt(const std::string& cipher) const {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_decrypt_init(c);
    EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
    size_t out_len = 0;
    auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
    EVP_PKEY_decrypt(c, nullptr, &out_len, in, cipher.size());
    std::string out(out_len, '\0');
    EVP_PKEY_decrypt(c, reinterpret_cast<unsigned char*>(out.data()), &out_len, in, cipher.size());
    out.resize(out_len);
    EVP_PKEY_CTX_free(c);
    return out;
  }
  static const TestRsaKey& Get() {
    static auto* k = new TestRsaKey();
    return *k;
  }
};

// Every log line of the process, from the first call on (the default logger is installed once).
class LogCapture {
 public:
  static LogCapture& Get() {
    static auto* c = new LogCapture();
    return *c;
  }
  std::string All() {
    std::lock_guard lock(mu_);
    return text_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    text_.clear();
  }

 private:
  LogCapture() {
    common::logging::Config c;
    c.Output = "file";
    // Removed at exit; the capture itself lives on for the logger's hook.
    static kemor::testing::TempDir log_dir{"kalog"};
    c.Filename = log_dir.File("auth.log");
    c.Level = -1;
    c.EntryHook = [this](const common::logging::Entry&, const std::vector<common::logging::Field>&, std::string_view line) {
      std::lock_guard lock(mu_);
      text_.append(line);
      text_.push_back('\n');
    };
    common::logging::InitDefaultLogger({c});
  }
  std::mutex mu_;
  std::string text_;
};

class AuthFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Get().Clear();
    std::filesystem::create_directories(dir / "cache");
    setenv("KEMOR_HOME", dir.c_str(), 1);
    util::sysinfo::ResetMachineIdCache();
    SetCachedUserInfo(nullptr);
    Logout();
    global::BuildFormType = "";
    AuthSettings s;
    s.UserKeyPublicPem = TestRsaKey::Get().public_pem;
    SetSettings(s);
    clock = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::milliseconds(kNowMs)));
    base::SetClock(clock);

    kemor::testing::FakeRemoteService::Options o;
    o.app_code = kAppCode;
    o.app_salt = kAppSalt;
    o.encode = [](std::string_view b) { return remoting::EncodeMessage(b); };
    o.decode = [](std::string_view t) { return remoting::DecodeMessage(t).value_or(""); };
    fake = std::make_unique<kemor::testing::FakeRemoteService>(o);
    ASSERT_TRUE(fake->Start());
    nlohmann::json env = {{"remote_config",
                           {{"login_url", "https://login.example.test/device/selectAccounts"},
                            {"big_model_endpoint", fake->Endpoint()},
                            {"message_encode", "1"}}},
                          {"remoting_config", {{"app_code", kAppCode}, {"app_salt", kAppSalt}}}};
    std::ofstream(dir / "env.json") << env.dump(2);
    config::ResetEnvConfigState();
    config::loadEnvConfigFrom((dir / "env.json").string());
    config::ConfigureRemoteConfig();
    ASSERT_TRUE(remoting::LoadSettingsFrom((dir / "env.json").string()));
    remoting::ResetClientManagerForTest();
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});
  }
  void TearDown() override {
    fake->Stop();
    SetCachedUserInfo(nullptr);
    base::SetClock(nullptr);
    config::ResetEnvConfigState();
    global::BuildFormType = "";
    unsetenv("KEMOR_HOME");
    util::sysinfo::ResetMachineIdCache();
  }

  static ZarnUserInfo SampleUser(int64_t expire_ms) {
    ZarnUserInfo u;
    u.Name = "ann";
    u.Aid = "a-1";
    u.Uid = "u-1";
    u.YxUid = "yx-1";
    u.OrgId = "org-1";
    u.OrgName = "Org One";
    u.StaffId = "s-1";
    u.AvatarUrl = "https://a.example.test/p.png";
    u.SecurityOauthToken = "ACCESS-SECRET-1";
    u.RefreshToken = "REFRESH-SECRET-1";
    u.TokenExpireTime = expire_ms;
    u.UserSourceChannel = "web";
    u.UserType = "enterprise_standard";
    u.DataPolicyAgreed = true;
    u.Email = "ann@example.test";
    u.IsDataPolicyModifiable = true;
    u.OrganizationTags = {"t1", "t2"};
    return u;
  }

  static constexpr int64_t kNowMs = 1'700'000'000'000;
  kemor::testing::TempDir tmp_{"kauth"};
  std::filesystem::path dir = tmp_.Path();
  std::shared_ptr<base::FakeClock> clock;
  std::unique_ptr<kemor::testing::FakeRemoteService> fake;
};

}  // namespace kemor::auth::testing
