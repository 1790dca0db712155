#include "agent-graph/util/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/test_util.h"

namespace kemor::agent_graph::util {
namespace {

// Sets (or clears, with nullopt) an environment variable for one scope.
class KitEnvVar {
 public:
  KitEnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~KitEnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LoadConfig, ReadsTheLlmSection) {
  kemor::testing::TempDir dir("kitcfg");
  auto path = dir.Write("config.yaml", R"(llm:
  max_call_count: 7
  enable: claude-x
  num_retries: 2
  stream: true
  models:
    - key: claude-x
      model: claude-3
      api_key: k1
      base_url: https://a.example
    - {key: gpt, model: g1}
    - {key: claude-x, model: claude-4, api_key: k2}
other: ignored
)");
  auto cfg = LoadConfig(path);
  ASSERT_TRUE(cfg) << cfg.error().String();
  EXPECT_EQ((*cfg)->MaxCallCount, 7);
  EXPECT_EQ((*cfg)->Enable, "claude-x");
  EXPECT_EQ((*cfg)->NumRetries, 2);
  EXPECT_TRUE((*cfg)->Stream);
  ASSERT_EQ((*cfg)->Models.size(), 2u);
  const ModelConfig& c = (*cfg)->Models.at("claude-x");  // the later entry replaced the first
  EXPECT_EQ(c.Model, "claude-4");
  EXPECT_EQ(c.APIKey, "k2");
  EXPECT_EQ(c.BaseURL, "");
  EXPECT_EQ((*cfg)->Models.at("gpt").Model, "g1");
}

TEST(LoadConfig, ZeroSettingsWhenPartsAreMissing) {
  kemor::testing::TempDir dir("kitcfg");
  for (const char* text : {"", "model:\n  enable: x\n", "llm:\n", "llm:\n  models: []\n", "llm:\n  enable: e\n  models:\n"}) {
    SCOPED_TRACE(text);
    auto cfg = LoadConfig(dir.Write("c.yaml", text));
    ASSERT_TRUE(cfg) << cfg.error().String();
    EXPECT_TRUE((*cfg)->Models.empty());
    EXPECT_EQ((*cfg)->MaxCallCount, 0);
    EXPECT_EQ((*cfg)->NumRetries, 0);
    EXPECT_FALSE((*cfg)->Stream);
  }
}

TEST(LoadConfig, UnparsableFilesFail) {
  kemor::testing::TempDir dir("kitcfg");
  for (const char* text : {"llm: [1, 2\n", "- a\n- b\n", "llm:\n  max_call_count: many\n", "llm:\n  models: {a: 1}\n",
                           "llm:\n  models:\n    - just-a-name\n", "llm: text\n"}) {
    SCOPED_TRACE(text);
    auto cfg = LoadConfig(dir.Write("c.yaml", text));
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().String().rfind("failed to parse config file: ", 0), 0u) << cfg.error().String();
  }
}

TEST(LoadConfig, MissingFileGivesBuiltInsAndUnreadableFileFails) {
  kemor::testing::TempDir dir("kitcfg");
  {
    KitEnvVar url(kBuiltInModelBaseURLEnv, "https://models.example/v1");
    KitEnvVar key(kBuiltInModelAPIKeyEnv, "deploy-key");
    auto cfg = LoadConfig(dir.File("absent.yaml"));
    ASSERT_TRUE(cfg) << cfg.error().String();
    EXPECT_EQ((*cfg)->MaxCallCount, 10);
    EXPECT_EQ((*cfg)->Enable, "tavish-server");
    EXPECT_EQ((*cfg)->NumRetries, 5);
    EXPECT_FALSE((*cfg)->Stream);
    ASSERT_EQ((*cfg)->Models.size(), 1u);
    const ModelConfig& m = (*cfg)->Models.at("dravo-max");
    EXPECT_EQ(m.Key, "dravo-max");
    EXPECT_EQ(m.Model, "dravo-max");
    EXPECT_EQ(m.BaseURL, "https://models.example/v1");
    EXPECT_EQ(m.APIKey, "deploy-key");
    EXPECT_EQ((*cfg)->Models.count((*cfg)->Enable), 0u);  // the agents use the engine's service
  }
  {
    KitEnvVar url(kBuiltInModelBaseURLEnv, std::nullopt);
    KitEnvVar key(kBuiltInModelAPIKeyEnv, std::nullopt);
    auto cfg = LoadConfig(dir.File("absent.yaml"));
    ASSERT_TRUE(cfg);
    EXPECT_EQ((*cfg)->Models.at("dravo-max").APIKey, "");  // no key is built in
    EXPECT_EQ((*cfg)->Models.at("dravo-max").BaseURL, "");
  }
  auto dirAsFile = LoadConfig(dir.Path().string());
  ASSERT_FALSE(dirAsFile);
  EXPECT_EQ(dirAsFile.error().String(), "failed to read config file: read " + dir.Path().string() + ": Is a directory");
}

TEST(ConfigPath, CacheFolderAndHome) {
  KitEnvVar home("HOME", "/home/u");
  {
    KitEnvVar xdg("XDG_CACHE_HOME", "/var/cache/u");
    EXPECT_EQ(DefaultConfigPath(), "/var/cache/u/.tavish/config.yaml");
  }
  for (std::optional<std::string> xdgValue : {std::optional<std::string>(), std::optional<std::string>(""),
                                              std::optional<std::string>("relative/cache")}) {
    KitEnvVar xdg("XDG_CACHE_HOME", xdgValue);
    EXPECT_EQ(DefaultConfigPath(), "/home/u/.cache/.tavish/config.yaml");
  }
  EXPECT_EQ(ExpandHome("~/Library/Caches/.tavish/config.yaml"), "/home/u/Library/Caches/.tavish/config.yaml");
  EXPECT_EQ(ExpandHome("/etc/x.yaml"), "/etc/x.yaml");
  EXPECT_EQ(ExpandHome("~other/x"), "~other/x");
}

TEST(ConfigDescribe, MasksTheKey) {
  EXPECT_EQ(Describe({"k", "m", "secret-key", "https://u"}), "ModelConfig{Key: k, Model: m, APIKey: ******, BaseURL: https://u}");
  EXPECT_EQ(Describe({"k", "m", "", ""}), "ModelConfig{Key: k, Model: m, APIKey: , BaseURL: }");
}

}  // namespace
}  // namespace kemor::agent_graph::util
