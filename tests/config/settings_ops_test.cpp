#include "config/settings_ops.h"

#include <gtest/gtest.h>

#include "global/global.h"
#include "support/test_util.h"

namespace kemor::config {
namespace {

using kemor::testing::TempDir;

// A process-wide store in a temporary folder for the duration of a test.
struct StoreFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<UserConfigManager> store;
  void SetUp() override {
    store = *NewUserConfigManager(dir.File("app-config.json"));
    SetUserConfig(store);
  }
  void TearDown() override {
    SetUserConfig(nullptr);
    global::HttpsProxy.clear();
  }
  void Set(const std::string& key, const std::string& value) { ASSERT_TRUE(store->Update(key, value)); }
};

TEST(CommandListTest, MergeAndRemove) {
  using V = std::vector<std::string>;
  struct Case { const char* name; std::string (*fn)(const std::string&, const V&); std::string current; V commands; std::string want; };
  for (const auto& tc : std::vector<Case>{
           {"allow keeps whole commands", mergeAllowList, "git push,ls", {"npm install", "git status"}, "git push,ls,npm install,git status"},
           {"allow skips a known command", mergeAllowList, "git push", {"git  push"}, "git push"},
           {"allow into empty", mergeAllowList, "", {"ls -la"}, "ls -la"},
           {"allow removal keeps others whole", removeAllowList, "rm -rf,ls,curl -s", {"ls"}, "rm -rf,curl -s"},
           {"allow removal needs the whole command", removeAllowList, "npm install,npm test", {"npm"}, "npm install,npm test"},
           {"deny keeps first words", mergeDenyList, "rm,mv", {"curl -s x", "rm -rf /"}, "rm,mv,curl"},
           {"deny removal by first word keeps others whole", removeDenyList, "rm -rf,ls,curl -s", {"ls"}, "rm -rf,curl -s"},
           {"remove from empty", removeDenyList, "", {"ls"}, ""},
       }) {
    EXPECT_EQ(tc.fn(tc.current, tc.commands), tc.want) << tc.name;
  }
  struct MatchCase { const char* list; const char* cmd; bool want; };
  for (auto tc : {MatchCase{"npm install", "npm install left-pad", true}, MatchCase{"npm install", "npm run evil", false},
                  MatchCase{"npm install", "npm", false}, MatchCase{"ls", "ls  -la", true}, MatchCase{"", "ls", false}}) {
    EXPECT_EQ(CommandListMatches(tc.list, tc.cmd), tc.want) << tc.list << " / " << tc.cmd;
  }
}

TEST_F(StoreFixture, CommandListOperationsSplitTheCommandLine) {
  Set("commandAllowList", "git push,ls");
  EXPECT_TRUE(AppendCommandAllowListConfig({"npm install && git status; ls"}).Success);
  EXPECT_EQ(store->GetConfig().CommandAllowList, "git push,ls,npm install,git status");
  EXPECT_TRUE(RemoveCommandAllowListConfig({"git push | ls"}).Success);
  EXPECT_EQ(store->GetConfig().CommandAllowList, "npm install,git status");
  EXPECT_TRUE(AppendCommandDenyListConfig({"dd if=/dev/zero"}).Success);
  EXPECT_EQ(store->GetConfig().CommandDenyList, "rm,mv,sudo,wget,curl,chown,dd");
  EXPECT_TRUE(RemoveCommandDenyListConfig({"mv a b"}).Success);
  EXPECT_EQ(store->GetConfig().CommandDenyList, "rm,sudo,wget,curl,chown,dd");
}

TEST_F(StoreFixture, GlobalUpdateKeepsGapsAndTheDenyList) {
  Set("proxyMode", "manual");
  Set("httpProxy", "http://p:1");
  Set("commandAllowList", "ls");
  Set("endpoint", "https://kept");
  Set("terminalRunMode", "auto");
  definition::GlobalConfigParam empty;
  EXPECT_TRUE(UpdateGlobalConfig(empty).Success);
  Config c = store->GetConfig();
  EXPECT_EQ(c.ProxyMode, "");
  EXPECT_EQ(c.HttpProxy, "");
  EXPECT_EQ(c.CommandAllowList, "");
  EXPECT_EQ(c.CommandDenyList, kDefaultCommandDenyList);
  EXPECT_EQ(c.Endpoint, "https://kept");
  EXPECT_EQ(c.TerminalRunMode, "auto");
  EXPECT_TRUE(c.EnableAutoMemory);

  definition::GlobalConfigParam p;
  p.Endpoint = "https://ignored";
  p.CommandDenyList = "rm";
  p.EnableAutoMemory = false;
  p.McpDynamicLoad = "x";
  EXPECT_TRUE(UpdateGlobalConfig(p).Success);
  c = store->GetConfig();
  EXPECT_EQ(c.CommandDenyList, "rm");
  EXPECT_EQ(c.Endpoint, "https://kept");
  EXPECT_FALSE(c.EnableAutoMemory);
  EXPECT_EQ(c.McpDynamicLoad, "");

  // Decoded from a client message without the key, the deny list is kept too.
  definition::GlobalConfigParam fromWire = nlohmann::json::parse(R"({"proxyMode":"system"})").get<definition::GlobalConfigParam>();
  EXPECT_TRUE(UpdateGlobalConfig(fromWire).Success);
  EXPECT_EQ(store->GetConfig().CommandDenyList, "rm");
}

TEST_F(StoreFixture, EndpointBooleanSettingsAndLanguage) {
  EXPECT_TRUE(UpdateEndpointConfig({"https://new"}).Success);
  EXPECT_EQ(store->GetConfig().Endpoint, "https://new");
  EXPECT_TRUE(UpdateEndpointConfig({"https://new"}).Success);
  struct Case { const char* value; bool ask; bool edit; };
  for (auto tc : {Case{"yes", true, false}, Case{"", true, false}, Case{"False", false, false}, Case{"1", true, true}}) {
    Set("askModeUseTools", tc.value);
    Set("editFileTool", tc.value);
    EXPECT_EQ(GetAskModeUseTools(), tc.ask) << tc.value;
    EXPECT_EQ(GetEditFileTool(), tc.edit) << tc.value;
  }
  struct Lang { const char* in; const char* want; };
  for (auto tc : {Lang{"zh-cn", "zh"}, Lang{"en-us", "en"}, Lang{"zh-CN", "zh-CN"}, Lang{"ja", "ja"}}) {
    Config c;
    c.PreferredLanguage = tc.in;
    EXPECT_EQ(GetShortLanguage(c), tc.want);
  }
  auto p = ToGlobalConfigParam(store->GetConfig());
  ASSERT_TRUE(p.EnableAutoMemory.has_value());
  nlohmann::ordered_json j = p;
  EXPECT_EQ(j.begin().key(), "proxyMode");
  EXPECT_EQ(j["enableAutoMemory"], true);
}

TEST_F(StoreFixture, ProxyUrlFollowsTheMode) {
  global::HttpsProxy = "http://env-proxy:3128";
  struct Case { const char* mode; const char* manual; const char* want; };
  for (auto tc : {Case{"manual", "http://mine:8080", "http://mine:8080"}, Case{"manual", "", ""},
                  Case{"system", "http://mine:8080", "http://env-proxy:3128"}, Case{"Manual", "http://mine:8080", ""}}) {
    Set("proxyMode", tc.mode);
    Set("httpProxy", tc.manual);
    EXPECT_EQ(GetProxyUrl(), tc.want) << tc.mode << " " << tc.manual;
  }
  SetUserConfig(nullptr);
  EXPECT_EQ(GetProxyUrl(), "");
}

TEST(ProxyCheckTest, Urls) {
  struct Case { const char* url; bool want; };
  for (auto tc : {Case{"", true}, Case{"socks5://10.0.0.1:1080", true}, Case{"http://proxy.example.com", false},
                  Case{"ftp://proxy.example.com:21", false}, Case{"HTTP://proxy-1.example.com:8080", true},
                  Case{"https://user:pw@proxy.example.com:443/", true}, Case{"http://[::1]:8080", true},
                  Case{"http://-bad.example.com:80", false}, Case{"http://:80", false}, Case{"not a url", false},
                  Case{"http://proxy.example.com:port", false}}) {
    EXPECT_EQ(CheckHttpProxyValid(tc.url), tc.want) << tc.url;
  }
}

}  // namespace
}  // namespace kemor::config
