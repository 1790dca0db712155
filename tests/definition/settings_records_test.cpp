#include "definition/settings_records.h"

#include <gtest/gtest.h>

namespace kemor::definition {
namespace {

TEST(SettingsRecordsTest, SupabaseTokenValidity) {
  auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000));
  int64_t nowMs = 1'700'000'000'000;
  struct Case { const char* name; std::string token; int64_t expiresIn; bool want; };
  for (const auto& tc : std::vector<Case>{{"59 minutes", "t", 59 * 60'000, false},
                                          {"61 minutes", "t", 61 * 60'000, true},
                                          {"empty token", "", 61 * 60'000, false},
                                          {"expired", "t", -1, false}}) {
    SupabaseToken t;
    t.AccessToken = tc.token;
    t.ExpiresAt = nowMs + tc.expiresIn;
    EXPECT_EQ(IsValid(&t, now), tc.want) << tc.name;
  }
  EXPECT_FALSE(IsValid(nullptr, now));
}

TEST(SettingsRecordsTest, CustomAuthInfoAndSyncUserInfo) {
  EXPECT_FALSE((CustomAuthInfo{"", "org"}).IsValid());
  EXPECT_TRUE((CustomAuthInfo{"me", ""}).IsValid());
  Json j = CustomAuthInfo{"me", ""};
  EXPECT_EQ(j.dump(), R"({"userName":"me"})");

  SyncUserInfo s;
  s.Name = "n";
  s.SecurityOauthToken = "secret-access";
  s.RefreshToken = "secret-refresh";
  std::string text = s.String();
  EXPECT_EQ(text.rfind("SyncUserInfo{Status: 0, Name: \"n\", ", 0), 0u);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  Json w = s;
  EXPECT_FALSE(w.contains("yxUid"));
  EXPECT_EQ(w["securityOauthToken"], "secret-access");
  auto back = Json::parse(R"({"STATUS":2,"uid":"u","dataPolicyAgreed":true})").get<SyncUserInfo>();
  EXPECT_EQ(back.Status, 2);
  EXPECT_EQ(back.Uid, "u");
  EXPECT_EQ(back.DataPolicyAgreed, true);
}

TEST(SettingsRecordsTest, SignStatusAndCategoryWeights) {
  LocalDataPolicySignStatus st;
  st.SetSignStatus("AGREE");
  EXPECT_EQ(st.GetSignStatus(), "AGREE");
  EXPECT_EQ(MemoryCategoryMap().size(), 28u);
  EXPECT_EQ(MemoryCategoryMap().at("project_tech_stack"), 1.5);
  EXPECT_EQ(MemoryCategoryMap().at("development_comment_specification"), 1.1);
}

TEST(SettingsRecordsTest, GlobalConfigParamKeysAndAbsentFields) {
  GlobalConfigParam p = Json::parse(R"({"proxyMode":"manual"})").get<GlobalConfigParam>();
  EXPECT_FALSE(p.CommandDenyList.has_value());
  EXPECT_FALSE(p.EnableAutoMemory.has_value());
  Json j = p;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"proxyMode", "httpProxy", "endpoint", "commandAllowList", "commandDenyList",
                                            "mcpAutoRun", "mcpDynamicLoad", "terminalRunMode", "webToolsExecutionMode",
                                            "askModeUseTools", "editFileTool", "preferredLanguage", "enableAutoMemory",
                                            "planModeRunConfig", "browserRunMode", "browserToolsRunMode"}));
  auto batch = Json::parse(R"({"updates":{"z":1,"a":2}})").get<ConfigBatchUpdateParam>();
  EXPECT_EQ(batch.Updates.begin().key(), "z");  // the client's order is the order of the changes
}

}  // namespace
}  // namespace kemor::definition
