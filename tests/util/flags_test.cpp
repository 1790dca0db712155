#include "util/flags.h"

#include <gtest/gtest.h>

#include "fake_flags.h"

namespace kemor::util {
namespace {

TEST(Flags, DefaultAnswersTheDefaultsUntilASourceIsInstalled) {
  EXPECT_EQ(Flags().GetIntConfigValue("k", kFlagScopeClient, 5), 5);
  EXPECT_TRUE(Flags().GetBoolConfigWithEnv("k", kFlagScopeClient, true));
  EXPECT_EQ(Flags().GetStringConfigWithEnv("k", kFlagScopeClient, "d"), "d");
  {
    testing::FakeFlags fake;
    fake.stored = {{"client.k", "9"}};
    EXPECT_EQ(&Flags(), &fake);
    EXPECT_EQ(Flags().GetIntConfigValue("k", kFlagScopeClient, 5), 9);
    EXPECT_EQ(Flags().GetStringConfigWithEnv("k", kFlagScopeClient, "d"), "9");
  }
  // Uninstalled again: back to the defaults.
  EXPECT_EQ(Flags().GetIntConfigValue("k", kFlagScopeClient, 5), 5);
  EXPECT_EQ(Flags().GetStringConfigWithEnv("k", kFlagScopeClient, "d"), "d");
}

}  // namespace
}  // namespace kemor::util
