#include "core/api/config/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/events.h"
#include "config/user_config.h"
#include "global/global.h"
#include "support/test_util.h"

namespace kemor::core::api::config {
namespace {

namespace cfg = ::kemor::config;

// A settings store whose check of one key refuses every value.
class RefusingStore : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cfg::UserConfig();
    cfg::ValidatorTable refuse;
    for (const char* key : {"mcpAutoRun", "proxyMode", "commandAllowList", "webToolsExecutionMode"}) {
      refuse[key] = [](const Json&) -> base::Status { return base::Fail("refused by policy"); };
    }
    store_ = cfg::NewMemoryUserConfigManager(refuse);
    cfg::SetUserConfig(store_);
  }
  void TearDown() override { cfg::SetUserConfig(saved_); }

  rpc::HandlerContext hc_;
  std::shared_ptr<cfg::UserConfigManager> store_, saved_;
};

TEST_F(RefusingStore, ChangesTheStoreRefusesAnswerFalseWithItsReason) {
  struct Case {
    const char* name;
    std::function<base::Result<definition::Response>()> call;
    std::string key;
  };
  definition::GlobalConfigParam global;
  global.McpAutoRun = "enable";
  definition::ConfigCommandListParam cmds{"git status"};
  definition::ConfigWebToolsExecutionModeParam web{"enabledAutoExecute"};
  const Case cases[] = {
      {"single key", [&] { return UpdateGlobalMcpAutoRunHandler(hc_, global); }, "mcpAutoRun"},
      {"global batch", [&] { return UpdateGlobalHandler(hc_, global); }, "proxyMode"},
      {"command list", [&] { return AppendCommandAllowListHandler(hc_, cmds); }, "commandAllowList"},
      {"web tools", [&] { return UpdateGlobalWebToolsAutoExecuteHandler(hc_, web); }, "webToolsExecutionMode"},
  };
  const auto before = store_->GetConfig();
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_FALSE(r->success) << c.name;
    EXPECT_EQ(r->errorCode, kConfigUpdateFailed) << c.name;
    EXPECT_EQ(r->errorMessage, "validation failed for '" + c.key + "': refused by policy") << c.name;
  }
  EXPECT_EQ(store_->GetConfig(), before);

  // Keys without a refusing check still change.
  definition::GlobalConfigParam terminal;
  terminal.TerminalRunMode = "autoRun";
  auto ok = UpdateGlobalTerminalRunModeHandler(hc_, terminal);
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->success);
  EXPECT_EQ(store_->GetConfig().TerminalRunMode, "autoRun");
}

TEST_F(RefusingStore, WebToolsChecksComeFirst) {
  struct Case {
    std::string stored, value, code;
  };
  const Case cases[] = {
      {"enabledAskEveryTime", "disabled", "InvalidParams"},
      {"disabled", "enabledAutoExecute", "WebToolsDisabled"},
      {"", "enabledAskEveryTime", "WebToolsDisabled"},
  };
  auto plain = cfg::NewMemoryUserConfigManager({});
  cfg::SetUserConfig(plain);
  for (const auto& c : cases) {
    ASSERT_TRUE(plain->Update("webToolsExecutionMode", c.stored).has_value());
    definition::ConfigWebToolsExecutionModeParam p{c.value};
    auto r = UpdateGlobalWebToolsAutoExecuteHandler(hc_, p);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->errorCode, c.code) << c.value;
    EXPECT_EQ(plain->GetConfig().WebToolsExecutionMode, c.stored);
  }
}

TEST_F(RefusingStore, AFailedSaveIsReported) {
  testing::TempDir dir("cfgsave");
  auto store = cfg::NewUserConfigManager(dir.File("cache/app-config.json"), {});
  ASSERT_TRUE(store.has_value());
  cfg::SetUserConfig(*store);
  // The settings folder is replaced by a file: the next save cannot be written.
  std::filesystem::remove_all(dir.File("cache"));
  dir.Write("cache", "not a folder");
  definition::GlobalConfigParam p;
  p.McpAutoRun = "enable";
  auto r = UpdateGlobalMcpAutoRunHandler(hc_, p);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->success);
  EXPECT_TRUE(r->errorMessage.starts_with("failed to save settings: ")) << r->errorMessage;
  definition::ConfigBatchUpdateParam batch;
  batch.Updates = Json{{"terminalRunMode", "autoRun"}};
  auto b = UpdateBatchHandler(hc_, batch);
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->Success);
}

// The endpoint change: stored (or already current) values are announced, refused ones are not.
class EndpointChange : public RefusingStore {
 protected:
  void SetUp() override {
    RefusingStore::SetUp();
    ::kemor::auth::SetEndpointChangeListener([this](const base::Context&, const std::string& endpoint) { announced_.push_back(endpoint); });
  }
  void TearDown() override {
    ::kemor::auth::SetEndpointChangeListener(nullptr);
    RefusingStore::TearDown();
  }
  bool Update(const std::string& endpoint) {
    definition::ConfigEndpointParam p{endpoint};
    auto r = UpdateEndpointHandler(hc_, p);
    EXPECT_TRUE(r.has_value());
    return r.has_value() && r->Success;
  }
  std::vector<std::string> announced_;
};

TEST_F(EndpointChange, StoredOrUnchangedIsAnnouncedRefusedIsNot) {
  auto plain = cfg::NewMemoryUserConfigManager({});
  cfg::SetUserConfig(plain);
  EXPECT_TRUE(Update("https://dedicated.example"));
  EXPECT_EQ(plain->GetConfig().Endpoint, "https://dedicated.example");
  EXPECT_TRUE(Update("https://dedicated.example"));
  EXPECT_TRUE(Update(""));
  EXPECT_EQ(plain->GetConfig().Endpoint, "");
  EXPECT_EQ(announced_, (std::vector<std::string>{"https://dedicated.example", "https://dedicated.example", ""}));

  cfg::ValidatorTable refuse;
  refuse["endpoint"] = [](const Json&) -> base::Status { return base::Fail("refused by policy"); };
  auto refusing = cfg::NewMemoryUserConfigManager(refuse);
  cfg::SetUserConfig(refusing);
  announced_.clear();
  EXPECT_FALSE(Update("https://elsewhere.example"));
  EXPECT_EQ(refusing->GetConfig().Endpoint, "");
  EXPECT_TRUE(announced_.empty());

  cfg::SetUserConfig(nullptr);
  EXPECT_FALSE(Update("https://elsewhere.example"));
  EXPECT_TRUE(announced_.empty());
}

TEST_F(EndpointChange, AFailedSaveIsNotAnnounced) {
  testing::TempDir dir("cfgendpoint");
  auto store = cfg::NewUserConfigManager(dir.File("cache/app-config.json"), {});
  ASSERT_TRUE(store.has_value());
  cfg::SetUserConfig(*store);
  std::filesystem::remove_all(dir.File("cache"));
  dir.Write("cache", "not a folder");
  EXPECT_FALSE(Update("https://dedicated.example"));
  EXPECT_TRUE(announced_.empty());
}

TEST_F(RefusingStore, WithoutAStore) {
  cfg::SetUserConfig(nullptr);
  definition::GlobalConfigParam p;
  auto r = UpdateGlobalHandler(hc_, p);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->errorMessage, "user config is not initialized");
  rpc::EmptyRequest e;
  EXPECT_FALSE(GetGlobalHandler(hc_, e).has_value());
}

TEST_F(RefusingStore, SettingsChangeAndProjectConfiguration) {
  definition::UserSettingChangedParams on{true}, empty{};
  ASSERT_TRUE(ChangeSettingsHandler(hc_, on).has_value());
  EXPECT_TRUE(global::ZarnConfig.AllowReportUsage);
  ASSERT_TRUE(ChangeSettingsHandler(hc_, empty).has_value());
  EXPECT_FALSE(global::ZarnConfig.AllowReportUsage);

  ProjectConfigurationParam bad{Json("text")};
  auto r = UpdateProjectConfigurationHandler(hc_, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().String(), "cannot unmarshal string into field quest");
}

}  // namespace
}  // namespace kemor::core::api::config
