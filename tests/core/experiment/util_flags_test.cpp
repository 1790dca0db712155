#include "core/experiment/util_flags.h"

#include <gtest/gtest.h>

#include "core/experiment/experimental_center.h"
#include "util/flags.h"
#include "util/test_helpers.h"

namespace kemor::core::experiment {
namespace {


class UtilFlagSource : public ::testing::Test {
 protected:
  void TearDown() override {
    ConfigService().UpdateAll({});
    util::SetFlagSource(nullptr);
  }
};

TEST_F(UtilFlagSource, ReadsTheCentreOnceInstalled) {
  ConfigService().UpdateAll({{"client.util.test.int", "7"}, {"client.util.test.bool", "true"}, {"client.util.test.text", "a,b"}});
  const util::FlagSource& before = util::Flags();
  EXPECT_EQ(before.GetIntConfigValue("util.test.int", "client", 1), 1);
  EXPECT_FALSE(before.GetBoolConfigWithEnv("util.test.bool", "client", false));
  EXPECT_EQ(before.GetStringConfigWithEnv("util.test.text", "client", "d"), "d");

  InstallUtilFlagSource();
  const util::FlagSource& flags = util::Flags();
  EXPECT_EQ(flags.GetIntConfigValue("util.test.int", "client", 1), 7);
  EXPECT_EQ(flags.GetIntConfigValue("util.test.int", "common", 1), 1);
  EXPECT_TRUE(flags.GetBoolConfigWithEnv("util.test.bool", "client", false));
  EXPECT_EQ(flags.GetStringConfigWithEnv("util.test.text", "client", "d"), "a,b");
  EXPECT_EQ(flags.GetStringConfigWithEnv("util.test.missing", "client", "d"), "d");
}

TEST_F(UtilFlagSource, FlagSetsByScopeAndEditorSeries) {
  ConfigService().UpdateAll({{"client.a", "1"}, {"common.b", "2"}, {"vscode.b", "3"}, {"jetbrains.c", "4"}});
  EXPECT_TRUE(util::Flags().GetExperimentConfigs("client").empty());
  EXPECT_EQ(util::Flags().GetExperimentTypeByIdeSeries("VSCode"), "");

  InstallUtilFlagSource();
  const util::FlagSource& flags = util::Flags();
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(flags.GetExperimentConfigs("client"), (Map{{"a", "1"}}));
  EXPECT_EQ(flags.GetExperimentConfigs("vscode"), (Map{{"b", "3"}}));
  EXPECT_EQ(flags.GetExperimentConfigs("jetbrains"), (Map{{"b", "2"}, {"c", "4"}}));
  struct Case {
    const char* series;
    const char* scope;
  };
  for (const Case& c : {Case{"VSCode-Insiders", "vscode"}, Case{"JetBrains", "jetbrains"}, Case{"Kemor-IDE", "kemor"},
                        Case{"emacs", ""}, Case{"", ""}}) {
    EXPECT_EQ(flags.GetExperimentTypeByIdeSeries(c.series), c.scope) << c.series;
  }
}

TEST_F(UtilFlagSource, EnvironmentOverridesOnlyWhereTheCentreHonoursIt) {
  ConfigService().UpdateAll({{"client.util.test.int", "7"}, {"client.util.test.bool", "true"}, {"client.util.test.text", "a"}});
  InstallUtilFlagSource();
  util::testing::ScopedEnv i(ExpKey2EnvKey("util.test.int", "client"), "9");
  util::testing::ScopedEnv b(ExpKey2EnvKey("util.test.bool", "client"), "false");
  util::testing::ScopedEnv t(ExpKey2EnvKey("util.test.text", "client"), "z");
  const util::FlagSource& flags = util::Flags();
  EXPECT_EQ(flags.GetIntConfigValue("util.test.int", "client", 1), 7);
  EXPECT_FALSE(flags.GetBoolConfigWithEnv("util.test.bool", "client", true));
  EXPECT_EQ(flags.GetStringConfigWithEnv("util.test.text", "client", "d"), "z");
}

}  // namespace
}  // namespace kemor::core::experiment
