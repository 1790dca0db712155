#include "components/featureflags/featureflags.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kemor::components::featureflags {
namespace {

TEST(FeatureFlagProviders, KemorAndDefault) {
  const char* env = "TAVISH_CLIENT_WIKI_GLOBAL_ENABLED";
  struct Case {
    const char* name;
    const char* override;  // nullptr: unset
    bool wikiWant;
  };
  const Case cases[] = {
      {"default on", nullptr, true},
      {"environment turns it off", "false", false},
      {"environment keeps it on", "true", true},
      {"an unreadable override is passed over", "maybe", true},
  };
  KemorProvider kemor;
  EXPECT_EQ(kemor.DefaultFeatureKeys(), (std::vector<std::string>{"wiki"}));
  for (const auto& c : cases) {
    if (c.override) {
      ::setenv(env, c.override, 1);
    } else {
      ::unsetenv(env);
    }
    auto flags = kemor.GetFeatureFlags(base::Background(), {"wiki", "chat"});
    ASSERT_TRUE(flags.has_value()) << c.name;
    EXPECT_EQ(flags->at("wiki"), c.wikiWant) << c.name;
    EXPECT_FALSE(flags->at("chat")) << c.name;
  }
  ::unsetenv(env);

  DefaultProvider none;
  auto off = none.GetFeatureFlags(base::Background(), {"wiki"});
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->at("wiki"));
  EXPECT_EQ(GetProvider()->TypeName(), "*featureflags.KemorProvider");
}

}  // namespace
}  // namespace kemor::components::featureflags
