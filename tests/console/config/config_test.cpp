#include "console/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_util.h"

namespace kemor::console::config {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleConfig, ParsesKeysAndAppliesDefaults) {
  struct Case {
    std::string name, yaml;
    std::chrono::nanoseconds timeout;
    std::string apiBase;
  };
  std::vector<Case> cases = {
      {"no timeout key", "repositories: []\n", 600s, DefaultAPIBaseURL},
      {"units", "chat_timeout: 10m\n", 10min, DefaultAPIBaseURL},
      {"compound", "chat_timeout: 1h30m\n", 90min, DefaultAPIBaseURL},
      {"fraction", "chat_timeout: 1.5s\n", 1500ms, DefaultAPIBaseURL},
      // a bare number means seconds, not nanoseconds
      {"bare number", "chat_timeout: 600\n", 600s, DefaultAPIBaseURL},
      {"quoted bare number", "chat_timeout: \"45\"\n", 45s, DefaultAPIBaseURL},
      {"zero becomes default", "chat_timeout: 0s\n", 600s, DefaultAPIBaseURL},
      {"negative becomes default", "chat_timeout: -5s\n", 600s, DefaultAPIBaseURL},
      {"api base", "api_base_url: http://127.0.0.1:9\n", 600s, "http://127.0.0.1:9"},
      {"empty document", "", 600s, DefaultAPIBaseURL},
  };
  for (const auto& c : cases) {
    auto cfg = ParseConfig(c.yaml);
    ASSERT_TRUE(cfg) << c.name << ": " << cfg.error().String();
    EXPECT_EQ(cfg->ChatTimeout, c.timeout) << c.name;
    EXPECT_EQ(cfg->APIBaseURL, c.apiBase) << c.name;
  }
}

TEST(ConsoleConfig, ReadsRepositoriesInOrderAndConcurrency) {
  auto cfg = ParseConfig(R"(
quorveltool:
  global_concurrency: 3
  unknown: x
repositories:
  - repository_path: /a
    wiki_languages: [en, zh]
  - repository_path: /b
other_key: ignored
)");
  ASSERT_TRUE(cfg) << cfg.error().String();
  EXPECT_EQ(cfg->QuorvelTool.GlobalConcurrency, 3);
  ASSERT_EQ(cfg->Repositories.size(), 2u);
  EXPECT_EQ(cfg->Repositories[0].RepositoryPath, "/a");
  EXPECT_EQ(cfg->Repositories[0].WikiLanguages, (std::vector<std::string>{"en", "zh"}));
  EXPECT_EQ(cfg->Repositories[1].RepositoryPath, "/b");
  EXPECT_TRUE(cfg->Repositories[1].WikiLanguages.empty());
}

TEST(ConsoleConfig, RejectsMalformedValues) {
  for (const char* yaml : {"chat_timeout: 10x\n", "chat_timeout: abc\n", "chat_timeout: 5s3\n", "repositories: 3\n",
                           "quorveltool:\n  global_concurrency: many\n", "[1, 2\n", "- a\n- b\n"}) {
    EXPECT_FALSE(ParseConfig(yaml)) << yaml;
  }
}

TEST(ConsoleConfig, LoadConfigReadsTheGivenFileOrConfigYamlInTheCurrentFolder) {
  kemor::testing::TempDir dir;
  auto path = dir.Write("c.yaml", "repositories:\n  - repository_path: /x\n");
  auto cfg = LoadConfig(path);
  ASSERT_TRUE(cfg) << cfg.error().String();
  ASSERT_EQ(cfg->Repositories.size(), 1u);

  auto missing = LoadConfig(dir.File("nope.yaml"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().String().find(dir.File("nope.yaml")), std::string::npos);

  dir.Write("config.yaml", "chat_timeout: 7s\n");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  auto cwd = LoadConfig("");
  std::filesystem::current_path(old);
  ASSERT_TRUE(cwd) << cwd.error().String();
  EXPECT_EQ(cwd->ChatTimeout, 7s);
}

}  // namespace
}  // namespace kemor::console::config
