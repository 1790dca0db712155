#include "remoting/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "global/global.h"
#include "support/test_util.h"

namespace kemor::remoting {
namespace {

namespace fs = std::filesystem;

// Restores the process-wide values these tests change.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Settings();
    saved_flag_ = global::EnvConfigFilePath;
    if (const char* v = std::getenv("KEMOR_PROCESS_HOME")) saved_home_ = v;
    fs::create_directories(root_ / "proc" / "bin");
    ::setenv("KEMOR_PROCESS_HOME", (root_ / "proc").c_str(), 1);
  }
  void TearDown() override {
    SetSettings(saved_);
    global::EnvConfigFilePath = saved_flag_;
    if (saved_home_) {
      ::setenv("KEMOR_PROCESS_HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("KEMOR_PROCESS_HOME");
    }
  }
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  kemor::testing::TempDir tmp_{"kset"};
  fs::path root_ = tmp_.Path();
  RemotingSettings saved_;
  std::string saved_flag_;
  std::optional<std::string> saved_home_;
};

TEST_F(SettingsFile, LoadSettingsReadsTheFlagsFileElseTheOneBesideTheProgram) {
  Write(root_ / "proc" / "bin" / "env.json", R"({"remoting_config":{"app_code":"proc","app_salt":"s1"}})");
  Write(root_ / "flag.json", R"({"remoting_config":{"app_code":"flag"}})");

  SetSettings(RemotingSettings{});
  global::EnvConfigFilePath.clear();
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(Settings().AppCode, "proc");
  EXPECT_EQ(Settings().AppSalt, "s1");

  SetSettings(RemotingSettings{});
  global::EnvConfigFilePath = (root_ / "flag.json").string();
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(Settings().AppCode, "flag");
  EXPECT_EQ(Settings().AppSalt, RemotingSettings{}.AppSalt);  // keys left out keep their values
}

TEST_F(SettingsFile, MissingAndBrokenFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool ok;
  };
  const Case cases[] = {
      {"no file", std::nullopt, true},
      {"no remoting section", R"({"remote_config":{}})", true},
      {"not JSON", "{oops", false},
      {"not an object", "[1,2]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = root_ / "proc" / "bin" / "env.json";
    fs::remove(p);
    if (c.content) Write(p, *c.content);
    global::EnvConfigFilePath.clear();
    RemotingSettings before;
    before.AppCode = "keep";
    SetSettings(before);
    EXPECT_EQ(LoadSettings().has_value(), c.ok);
    EXPECT_EQ(Settings().AppCode, "keep");
  }
}

}  // namespace
}  // namespace kemor::remoting
