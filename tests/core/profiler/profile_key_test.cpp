// The profile key: the deployment setting when there is one, else one random key per installation kept
// owner-only; never a built-in one.
#include "core/profiler/profile_key.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "encrypt/encrypt.h"
#include "remoting/settings.h"
#include "support/test_util.h"

namespace kemor::core::profiler {
namespace {

class ProfileKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = remoting::Settings(); }
  void TearDown() override { remoting::SetSettings(saved_); }
  void UseSetting(const std::string& text) {
    auto s = remoting::Settings();
    s.ProfileKey = text;
    remoting::SetSettings(s);
  }
  remoting::RemotingSettings saved_;
  kemor::testing::TempDir dir_{"kpk"};
  kemor::testing::ScopedEnv home_{"KEMOR_HOME", dir_.Path().string()};
};

TEST_F(ProfileKeyTest, KeyFileIsMadeOnceOwnerOnly) {
  UseSetting("");
  auto first = ProfileKey();
  ASSERT_TRUE(first.has_value()) << first.error().String();
  EXPECT_EQ(first->size(), 32u);
  const std::string path = ProfilerFolder() + "/profile.key";
  EXPECT_EQ(kemor::testing::FileMode(path), 0600u);
  EXPECT_EQ(kemor::testing::FileMode(ProfilerFolder()), 0700u);
  EXPECT_EQ(*ProfileKey(), *first);
  // another installation gets another key
  kemor::testing::TempDir other("kpk");
  auto elsewhere = LoadOrCreateKeyFile(other.File("profiler/profile.key"));
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_NE(*elsewhere, *first);
  // a damaged key file is an error, not a silent new key
  other.Write("profiler/profile.key", "short");
  EXPECT_FALSE(LoadOrCreateKeyFile(other.File("profiler/profile.key")).has_value());
}

TEST_F(ProfileKeyTest, TheSettingWins) {
  const std::string key(32, '\x5a');
  UseSetting(encrypt::Base64Encode(key));
  auto got = ProfileKey();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, key);
  EXPECT_FALSE(std::filesystem::exists(ProfilerFolder() + "/profile.key"));
  for (const std::string& bad : {encrypt::Base64Encode(std::string(16, 'k')), std::string("not base64!")}) {
    UseSetting(bad);
    auto r = ProfileKey();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().String(), "the profile_key setting is not 32 bytes in base64");
  }
}

}  // namespace
}  // namespace kemor::core::profiler
