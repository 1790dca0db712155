#include "config/local_config.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "config/client_cache.h"
#include "config/log_capture.h"
#include "global/global.h"
#include "support/test_util.h"
#include "config/timezone.h"
#include "config/user_config.h"

namespace kemor::config {
namespace {

using testing::LogCapture;
using kemor::testing::TempDir;

// Runs the start-up with a cache folder and no env.json, and restores the globals after.
struct StartUp {
  TempDir dir;
  std::string savedVersion = global::ZarnVersion;
  StartUp() {
    ResetEnvConfigState();
    global::EnvConfigFilePath = dir.File("no-env.json");
    global::ZarnVersion = "1.0.0.dev";
    global::DebugMode = false;
  }
  ~StartUp() {
    global::EnvConfigFilePath.clear();
    global::ZarnVersion = savedVersion;
    global::DebugMode = false;
    unsetenv("TAVISH_CLIENT_EVALUATION_MODE");
    SetUserConfig(nullptr);
    SetPersistentCache(nullptr);
    ResetEnvConfigState();
  }
  void Run() { InitLocalConfigIn(dir.File("cache")); }
  nlohmann::ordered_json File(const std::string& name) { return nlohmann::ordered_json::parse(kemor::testing::ReadFile(dir.File("cache/" + name))); }
};

TEST(LocalConfigTest, FirstStartInEmptyFolderWritesThreeFiles) {
  StartUp s;
  s.Run();
  auto client = s.File("client.json");
  EXPECT_EQ(client.dump(), R"({"debug":false,"extensionConfigPullInterval":5,"regionConfig":{}})");
  auto cache = s.File("cache.json");
  EXPECT_EQ(cache.dump(), R"({"regionEnv":"cn","regionConfig":null,"notificationTime":{},"lastWorktreeCleanupTime":0})");
  auto app = s.File("app-config.json");
  EXPECT_EQ(app["commandDenyList"], "rm,mv,sudo,wget,curl,chown");
  EXPECT_EQ(app.size(), ConfigKeys().size());
  for (const char* f : {"client.json", "cache.json", "app-config.json"}) EXPECT_EQ(kemor::testing::FileMode(s.dir.File(std::string("cache/") + f)), 0600u) << f;
  EXPECT_FALSE(global::DebugMode);
  EXPECT_EQ(GlobalTruncateConfig().GetChunkLimit("chat.memory"), 12000);
  EXPECT_EQ(GlobalTruncateConfig().GetChunkLimit("nope"), -1);
  EXPECT_EQ(codebaseConfigs().MaxClientStorageFileNum, 6000);
  EXPECT_EQ(codebaseConfigs().MaxServerStorageFileNum, 100000);
  EXPECT_EQ(Remote(), KemorEnvConfig().Remote);
  EXPECT_FALSE(OnPremiseMode());
}

TEST(LocalConfigTest, LegacyFileMigratesAndStaysUnchanged) {
  StartUp s;
  const std::string legacy = R"({
    "debug": true, "regionEnv": "intl", "extension_config_pull_interval": 9,
    "global_config": {"proxy_mode": "manual", "http_proxy": "http://p:8080", "endpoint": "https://e",
      "command_allow_list": "git", "command_deny_list": "", "mcp_auto_run": "enable",
      "terminal_run_mode": "auto", "web_tools_execution_mode": "w", "browser_run_mode": "b",
      "browser_tools_run_mode": "bt", "ask_mode_use_tools": "false", "edit_file_tool": "true",
      "preferred_language": "zh-cn", "notification_time": {"update": "true"}, "enable_auto_memory": false},
    "region_config": {"preferredDataNodeMap": {"codebase": {"endpoint": "https://cb", "latency": 3}}},
    "remote_config": {"login_url": "https://l"}})";
  s.dir.Write("cache/config.json", legacy);
  s.Run();
  EXPECT_EQ(kemor::testing::ReadFile(s.dir.File("cache/config.json")), legacy);
  auto client = s.File("client.json");
  EXPECT_EQ(client["debug"], true);
  EXPECT_EQ(client["extensionConfigPullInterval"], 9);
  EXPECT_EQ(client["remoteConfig"]["login_url"], "https://l");
  auto cache = s.File("cache.json");
  EXPECT_EQ(cache["regionEnv"], "intl");
  EXPECT_EQ(cache["regionConfig"]["preferredDataNodeMap"]["codebase"]["endpoint"], "https://cb");
  EXPECT_EQ(cache["notificationTime"]["update"], "true");
  auto app = s.File("app-config.json");
  EXPECT_EQ(app["proxyMode"], "manual");
  EXPECT_EQ(app["httpProxy"], "http://p:8080");
  EXPECT_EQ(app["terminalRunMode"], "auto");
  EXPECT_EQ(app["askModeUseTools"], "false");
  EXPECT_EQ(app["enableAutoMemory"], false);
  EXPECT_EQ(app["commandDenyList"], kDefaultCommandDenyList);  // an empty legacy list keeps the default
  EXPECT_TRUE(global::DebugMode);
  EXPECT_TRUE(IsCodebaseEndpointAvailable());
}

TEST(LocalConfigTest, EvaluationModeSwitchesDebugOnlyInDevelopmentBuilds) {
  struct Case { const char* version; const char* env; bool want; };
  for (auto tc : {Case{"1.0.0.dev", "true", true}, Case{"1.0.0.dev", "T", true}, Case{"1.0.0.dev", "yes", false},
                  Case{"2.10.0", "true", false}, Case{"dev", "1", true}}) {
    StartUp s;
    global::ZarnVersion = tc.version;
    setenv("TAVISH_CLIENT_EVALUATION_MODE", tc.env, 1);
    s.Run();
    EXPECT_EQ(global::DebugMode, tc.want) << tc.version << " " << tc.env;
  }
}

TEST(LocalConfigTest, BrokenFilesAreKeptAsideAndReplaced) {
  StartUp s;
  s.dir.Write("cache/client.json", "{broken");
  s.dir.Write("cache/cache.json", "{broken");
  LogCapture logs;
  s.Run();
  EXPECT_EQ(s.File("client.json")["extensionConfigPullInterval"], 5);
  EXPECT_EQ(s.File("cache.json")["regionEnv"], "cn");
  int backups = 0;
  for (const auto& name : kemor::testing::ListDir(s.dir.File("cache"))) {
    if (name.rfind("client.json.bad-", 0) == 0 || name.rfind("cache.json.bad-", 0) == 0) {
      ++backups;
      EXPECT_EQ(kemor::testing::ReadFile(s.dir.File("cache/" + name)), "{broken");
    }
  }
  EXPECT_EQ(backups, 2);
  EXPECT_TRUE(logs.HasPrefix("Failed to create runtime config manager: "));
  EXPECT_TRUE(logs.HasPrefix("Failed to load existing client cache: "));
}

TEST(LocalConfigTest, EnvJsonWithAndWithoutLoginUrl) {
  struct Case { const char* file; bool replaces; bool onPremise; };
  for (auto tc : {Case{R"({"on_premise":"True","remote_config":{"login_url":"https://l","big_model_endpoint":"https://m/algo"}})", true, true},
                  Case{R"({"on_premise":"yes","remote_config":{"big_model_endpoint":"https://m/algo"},
                         "region_config":{"preferredDataNodeMap":{"Codebase":{"endpoint":"https://cb"}}}})", false, false},
                  Case{"not json", false, false}}) {
    StartUp s;
    s.dir.Write("env.json", tc.file);
    global::EnvConfigFilePath = s.dir.File("env.json");
    s.Run();
    if (tc.replaces) {
      RemoteConfig want;
      want.LoginUrl = "https://l";
      want.BigModelEndpoint = "https://m/algo";
      want.MessageEncode = "1";
      want.LoginEncode = "2";
      EXPECT_EQ(Remote(), want);
    } else {
      EXPECT_EQ(Remote(), KemorEnvConfig().Remote) << tc.file;
    }
    EXPECT_EQ(OnPremiseMode(), tc.onPremise) << tc.file;
  }
  EXPECT_EQ(BundledRegionConfig().GetCodebaseEndpoint(), "");
}

TEST(LocalConfigTest, ValuesThatDoNotFitAreLoggedWithTheirField) {
  struct Case {
    const char* file;
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"cache/cache.json", R"({"regionEnv":5})",
       "Failed to unmarshal client cache: cannot unmarshal number into field regionEnv of type string"},
      {"cache/cache.json", R"({"notificationTime":{"update":true}})",
       "Failed to unmarshal client cache: cannot unmarshal boolean into field notificationTime of type string"},
      {"cache/cache.json", R"({"lastWorktreeCleanupTime":1.5})",
       "Failed to unmarshal client cache: cannot unmarshal number into field lastWorktreeCleanupTime of type int"},
      {"cache/cache.json", R"({"regionConfig":{"preferredOpenApi":"x"}})",
       "Failed to unmarshal client cache: endpoint config must be an object"},
      {"cache/cache.json", R"({"regionConfig":{"preferredDataNodeMap":[1]}})",
       "Failed to unmarshal client cache: preferredDataNodeMap must be an object"},
      {"cache/cache.json", R"({"regionConfig":{"preferredDataNodeMap":{"codebase":{"latency":"1"}}}})",
       "Failed to unmarshal client cache: cannot unmarshal string into field latency of type int"},
      {"cache/client.json", R"({"debug":"yes"})",
       "Failed to create runtime config manager: failed to unmarshal runtime config: cannot unmarshal string into "
       "field debug of type bool"},
      {"cache/client.json", "[1]", "Failed to create runtime config manager: failed to unmarshal runtime config: invalid JSON"},
      {"cache/client.json", R"({"regionConfig":3})",
       "Failed to create runtime config manager: failed to unmarshal runtime config: region config must be an object"},
      {"cache/client.json", R"({"remoteConfig":"x"})",
       "Failed to create runtime config manager: failed to unmarshal runtime config: remote_config must be an object"},
      {"cache/config.json", "[]", "Failed to unmarshal legacy config: legacy config must be a JSON object"},
      {"cache/config.json", R"({"global_config":1})", "Failed to unmarshal legacy config: global_config must be an object"},
      {"cache/config.json", R"({"global_config":{"notification_time":[]}})",
       "Failed to unmarshal legacy config: cannot unmarshal array into field notification_time of type map[string]string"},
      {"env.json", R"({"on_premise":true})",
       "Failed to read env config file: cannot unmarshal boolean into field on_premise of type string"},
      {"env.json", "5", "Failed to read env config file: env config must be a JSON object"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    StartUp s;
    s.dir.Write(tc.file, tc.text);
    global::EnvConfigFilePath = s.dir.File("env.json");
    LogCapture logs;
    s.Run();
    EXPECT_TRUE(logs.Has(tc.line));
  }
}

TEST(LocalConfigTest, FilesReadKeysInAnyCaseAndSkipWhatTheyDoNotNeed) {
  StartUp s;
  s.dir.Write("cache/client.json", R"({"DEBUG":true,"ExtensionConfigPullInterval":7,"other":[1]})");
  s.dir.Write("env.json", R"({"truncate_config":{"chunk_limits":{"a":5,"b":"x","c":1.5}},"remote_config":null})");
  global::EnvConfigFilePath = s.dir.File("env.json");
  s.Run();
  EXPECT_TRUE(RuntimeConfig()->GetDebug());
  EXPECT_EQ(RuntimeConfig()->GetExtensionConfigPullInterval(), 7);
  const auto& limits = BundledEnvConfig().Truncate;
  EXPECT_EQ(limits.GetChunkLimit("a"), 5);
  EXPECT_EQ(limits.GetChunkLimit("b"), -1);
  EXPECT_EQ(limits.GetChunkLimit("c"), -1);
}

TEST(LocalConfigTest, RemoteTaskInfoFields) {
  TempDir dir;
  struct Case {
    const char* text;
    std::string error;  // empty when the file reads
  };
  const Case cases[] = {
      {R"({"taskId":"t","designInfo":"x","repoConfig":[1]})", ""},
      {R"({"taskId":1})", "cannot unmarshal number into field taskId of type string"},
      {R"({"repoConfig":{"repoUrl":2}})", "cannot unmarshal number into field repoUrl of type string"},
      {"[]", "invalid JSON in " + dir.File("task.json")},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    dir.Write("task.json", tc.text);
    auto t = LoadTaskInfo(dir.File("task.json"));
    if (tc.error.empty()) {
      ASSERT_TRUE(t) << t.error().String();
      EXPECT_EQ(t->TaskId, "t");
      EXPECT_EQ(t->DesignInfoUserQuery, "");
      EXPECT_EQ(t->RepoUrl, "");
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().String(), tc.error);
    }
  }
}

TEST(LocalConfigTest, RemoteTaskInfo) {
  TempDir dir;
  EXPECT_FALSE(InitRemoteZarnConfig(dir.File("missing.json")));
  EXPECT_TRUE(IsRemoteAgentMode());
  dir.Write("task.json", R"({"taskId":"t1","designInfo":{"userQuery":"q"},"repoConfig":{"repoUrl":"u"}})");
  ASSERT_TRUE(InitRemoteZarnConfig(dir.File("task.json")));
  auto c = GetRemoteZarnConfig();
  EXPECT_EQ(c.TaskInfo.TaskId, "t1");
  EXPECT_EQ(c.TaskInfo.DesignInfoUserQuery, "q");
  EXPECT_EQ(c.TaskInfo.RepoUrl, "u");
}

TEST(ClientCacheTest, RemindersAndDataNodes) {
  TempDir dir;
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  PersistentCacheManager cache(dir.File("cache.json"));
  cache.SetNotificationTimes({{"soon", "2023-11-15T00:00:00Z"}, {"past", "2023-11-13T00:00:00+08:00"},
                              {"off", "false"}, {"on", "true"}, {"junk", "tomorrow"}});
  // The fake clock starts at 2023-11-14T22:13:20Z.
  struct Case { const char* type; bool want; };
  for (auto tc : {Case{"soon", false}, Case{"past", true}, Case{"off", false}, Case{"on", true}, Case{"junk", true},
                  Case{"none", true}}) {
    EXPECT_EQ(cache.ShouldShowNotification(tc.type), tc.want) << tc.type;
  }
  clock->Advance(std::chrono::hours(2));
  EXPECT_TRUE(cache.ShouldShowNotification("soon"));
  setenv("ALWAYS_SHOW_NOTIFICATION", "1", 1);
  EXPECT_TRUE(cache.ShouldShowNotification("off"));
  unsetenv("ALWAYS_SHOW_NOTIFICATION");
  base::SetClock(nullptr);

  auto before = cache.GetRegionConfig();
  EXPECT_EQ(before, nullptr);
  cache.SetPreferredDataNode("Codebase", {"hz", "https://cb", 5});
  auto snap = cache.GetRegionConfig();
  EXPECT_EQ(snap->GetCodebaseEndpoint(), "https://cb");
  cache.SetPreferredDataNode("remote_agent", {"", "", 0});
  EXPECT_FALSE(cache.GetRegionConfig()->IsRemoteAgentEndpointAvailable());
  EXPECT_EQ(snap->PreferredDataNodeMap.size(), 1u);  // an old snapshot never changes
  cache.DeletePreferredDataNode("Codebase");
  EXPECT_EQ(cache.GetRegionConfig()->GetCodebaseEndpoint(), "");
  ASSERT_TRUE(cache.SetLastWorktreeCleanupTime(42));
  PersistentCacheManager again(dir.File("cache.json"));
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.GetLastWorktreeCleanupTime(), 42);
  EXPECT_EQ(again.GetNotificationTime("off"), "false");
  EXPECT_TRUE(again.GetPreferredDataNode("remote_agent").has_value());
}

TEST(ClientCacheTest, FilesKeepTheirKeyOrderAndReadBack) {
  TempDir dir;
  PersistentCacheManager cache(dir.File("cache.json"));
  RegionConfig rc;
  rc.PreferredNesNode = EndpointConfig{"", "https://nes", 0};
  rc.PreferredOpenApi = EndpointConfig{"hz", "https://o", 12};
  rc.PreferredDataNodeMap = {{"remote_agent", std::nullopt}, {"codebase", EndpointConfig{"", "https://cb", 3}}};
  cache.SetRegionEnv("intl");
  cache.SetRegionConfig(rc);
  cache.SetNotificationTimes({{"b", "x"}, {"a", "y"}});
  ASSERT_TRUE(cache.Save());
  EXPECT_EQ(nlohmann::ordered_json::parse(kemor::testing::ReadFile(dir.File("cache.json"))).dump(),
            R"({"regionEnv":"intl","regionConfig":{"preferredOpenApi":{"region":"hz","endpoint":"https://o","latency":12},)"
            R"("preferredDataNodeMap":{"codebase":{"endpoint":"https://cb","latency":3},"remote_agent":null},)"
            R"("preferredNesNode":{"endpoint":"https://nes","latency":0}},"notificationTime":{"a":"y","b":"x"},)"
            R"("lastWorktreeCleanupTime":0})");
  PersistentCacheManager again(dir.File("cache.json"));
  again.SetRegionConfig(RegionConfig{});
  ASSERT_TRUE(again.Load());
  ASSERT_NE(again.GetRegionConfig(), nullptr);
  EXPECT_EQ(*again.GetRegionConfig(), rc);
  EXPECT_EQ(again.GetRegionEnv(), "intl");
  dir.Write("cache.json", R"({"regionConfig":null})");
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.GetRegionConfig(), nullptr);  // null clears, a missing key keeps

  RuntimeConfigManager runtime(dir.File("client.json"));
  LegacyConfig legacy;
  legacy.Remote = RemoteConfig{};
  legacy.Remote->LoginUrl = "https://l";
  legacy.Region.reset();
  runtime.MigrateFromLegacyConfig(legacy);
  ASSERT_TRUE(runtime.Save());
  EXPECT_EQ(nlohmann::ordered_json::parse(kemor::testing::ReadFile(dir.File("client.json"))).dump(),
            R"({"debug":false,"extensionConfigPullInterval":5,"regionConfig":{},"remoteConfig":{"big_model_endpoint":"",)"
            R"("quest_server_endpoint":"","open_api_endpoint":"","infer_api_endpoint":"","big_model_cookie":"",)"
            R"("big_model_host":"","login_url":"https://l","auth_login_url":"","auth_logout_url":"","heartbeat_tag":"",)"
            R"("message_encode":"","login_encode":""}})");
}

TEST(TimezoneTest, RegionSelectsZoneWithoutTouchingTz) {
  const char* tzBefore = std::getenv("TZ");
  std::string before = tzBefore ? tzBefore : "<unset>";
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));  // 2023-11-14 22:13:20 UTC
  CheckSwitchTimezone("intl");
  EXPECT_EQ(RegionTimeZoneName(), "UTC");
  EXPECT_EQ(FormatRegionTime(t), "2023-11-14 22:13:20");
  CheckSwitchTimezone("cn");
  EXPECT_EQ(RegionTimeZoneName(), "Asia/Shanghai");
  EXPECT_EQ(FormatRegionTime(t), "2023-11-15 06:13:20");
  EXPECT_EQ(RegionUtcOffset(t), std::chrono::hours(8));
  const char* tzAfter = std::getenv("TZ");
  EXPECT_EQ(tzAfter ? std::string(tzAfter) : "<unset>", before);
}

}  // namespace
}  // namespace kemor::config
