#include "config/user_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include <condition_variable>
#include <thread>

#include "config/log_capture.h"
#include "support/test_util.h"

namespace kemor::config {
namespace {

using testing::LogCapture;
using kemor::testing::TempDir;

// Collects what listeners and callbacks hear, in order.
struct Journal {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> entries;
  void Add(std::string e) {
    std::lock_guard lock(mu);
    entries.push_back(std::move(e));
    cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return entries.size() >= n; });
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return entries;
  }
};

std::shared_ptr<UserConfigManager> MustStore(const std::string& path) {
  auto s = NewUserConfigManager(path);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().String());
  return s ? *s : nullptr;
}

TEST(UserConfigTest, FirstStartWritesDefaultsInOrderWithPrivateMode) {
  TempDir dir;
  auto store = MustStore(dir.File("cache/app-config.json"));
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->FileExistedAtStart());
  auto j = nlohmann::ordered_json::parse(kemor::testing::ReadFile(dir.File("cache/app-config.json")));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, ConfigKeys());
  EXPECT_EQ(keys.front(), "proxyMode");
  EXPECT_EQ(keys.back(), "mcpDynamicLoad");
  EXPECT_EQ(j["commandDenyList"], "rm,mv,sudo,wget,curl,chown");
  EXPECT_EQ(j["proxyMode"], "system");
  EXPECT_EQ(j["enableAutoMemory"], true);
  EXPECT_EQ(j["askModeUseTools"], "true");
  EXPECT_EQ(j["editFileTool"], "false");
  EXPECT_EQ(j["browserRunMode"], "disabled");
  EXPECT_EQ(kemor::testing::FileMode(dir.File("cache/app-config.json")), 0600u);
  EXPECT_EQ(kemor::testing::ListDir(dir.File("cache")), std::vector<std::string>{"app-config.json"});  // no temporary file left
  EXPECT_NE(kemor::testing::ReadFile(dir.File("cache/app-config.json")).find("\n  \"proxyMode\""), std::string::npos);  // two-blank indent
}

TEST(UserConfigTest, LoadsKnownKeysWithoutRegardToCase) {
  struct Case { const char* file; std::string Config::*field; const char* want; };
  for (auto tc : {Case{R"({"proxyMode":"manual"})", &Config::ProxyMode, "manual"},
                  Case{R"({"PROXYMODE":"manual","unknown":1})", &Config::ProxyMode, "manual"},
                  Case{R"({"endpoint":"https://e.example"})", &Config::Endpoint, "https://e.example"}}) {
    TempDir dir;
    dir.Write("app-config.json", tc.file);
    auto store = MustStore(dir.File("app-config.json"));
    ASSERT_TRUE(store);
    Config want = NewDefaultConfig();
    want.*(tc.field) = tc.want;
    EXPECT_EQ(store->GetConfig(), want) << tc.file;
    EXPECT_TRUE(store->FileExistedAtStart());
    EXPECT_TRUE(store->BackupPath().empty());
  }
}

TEST(UserConfigTest, ConfigFromJsonNamesTheFieldOfTheWrongType) {
  struct Case {
    const char* json;
    const char* error;
  };
  for (const Case& tc : {Case{R"({"proxyMode":1})", "cannot unmarshal number into field proxyMode of type string"},
                         Case{R"({"EnableAutoMemory":"no"})", "cannot unmarshal string into field enableAutoMemory of type bool"},
                         Case{"[]", "settings must be a JSON object"}}) {
    Config c = NewDefaultConfig();
    auto st = ConfigFromJson(Json::parse(tc.json), c);
    ASSERT_FALSE(st) << tc.json;
    EXPECT_EQ(st.error().String(), tc.error);
    EXPECT_EQ(c, NewDefaultConfig()) << tc.json;
  }
  Config c = NewDefaultConfig();
  ASSERT_TRUE(ConfigFromJson(Json::parse(R"({"endpoint":"https://e","enableAutoMemory":null})"), c));
  EXPECT_EQ(c.Endpoint, "https://e");
  EXPECT_TRUE(c.EnableAutoMemory);
}

TEST(UserConfigTest, UnreadableFileLoadsDefaultsAndIsKeptAsBackup) {
  for (const char* bad : {"{not json", R"({"enableAutoMemory":"yes"})", R"({"proxy_mode":"bogus"})", "[1,2]"}) {
    TempDir dir;
    dir.Write("app-config.json", bad);
    LogCapture logs;
    auto store = MustStore(dir.File("app-config.json"));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetConfig(), NewDefaultConfig()) << bad;
    ASSERT_FALSE(store->BackupPath().empty()) << bad;
    std::ifstream in(store->BackupPath());
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, bad);
    EXPECT_TRUE(logs.HasPrefix("failed to load config from " + dir.File("app-config.json"))) << bad;
    // The next save writes the defaults and leaves the backup alone.
    ASSERT_TRUE(store->Update("endpoint", "https://x.example"));
    auto j = Json::parse(kemor::testing::ReadFile(dir.File("app-config.json")));
    EXPECT_EQ(j["endpoint"], "https://x.example");
    EXPECT_EQ(j["commandDenyList"], kDefaultCommandDenyList);
    std::ifstream again(store->BackupPath());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), bad);
  }
}

TEST(UserConfigTest, RefusedBatchChangesNothing) {
  struct Case { std::vector<std::pair<std::string, Json>> updates; const char* err; };
  std::vector<Case> cases = {
      {{{"endpoint", "https://a"}, {"proxy_mode", "bogus"}}, "validation failed for 'proxy_mode': proxy_mode must be 'system' or 'manual'"},
      {{{"endpoint", "https://a"}, {"proxy_mode", 3}}, "validation failed for 'proxy_mode': proxy_mode must be string"},
      {{{"endpoint", "https://a"}, {"proxy_mode", "manual"}}, "cannot set field: proxy_mode"},
      {{{"endpoint", "https://a"}, {"enable_auto_memory", "x"}}, "validation failed for 'enable_auto_memory': enable_auto_memory must be boolean"},
      {{{"endpoint", "https://a"}, {"enableAutoMemory", "false"}}, "type mismatch for field enableAutoMemory"},
      {{{"endpoint", "https://a"}, {"askModeUseTools", true}}, "type mismatch for field askModeUseTools"},
      {{{"endpoint", "https://a"}, {"commandDenyList", nullptr}}, "type mismatch for field commandDenyList"},
      {{{"endpoint", "https://a"}, {"noSuchKey", "v"}}, "cannot set field: noSuchKey"},
  };
  for (const auto& tc : cases) {
    TempDir dir;
    auto store = MustStore(dir.File("app-config.json"));
    ASSERT_TRUE(store);
    Journal j;
    ASSERT_TRUE(store->RegisterCallback("cb", [&] { j.Add("cb"); return base::Ok(); }));
    std::string before = kemor::testing::ReadFile(dir.File("app-config.json"));
    auto st = store->BatchUpdate(tc.updates);
    ASSERT_FALSE(st) << tc.err;
    EXPECT_EQ(st.error().String(), tc.err);
    EXPECT_EQ(store->GetConfig(), NewDefaultConfig()) << tc.err;
    EXPECT_EQ(kemor::testing::ReadFile(dir.File("app-config.json")), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(j.Get().empty());
  }
}

TEST(UserConfigTest, UnchangedBatchWritesNothingAndNotifiesNobody) {
  TempDir dir;
  auto store = MustStore(dir.File("app-config.json"));
  ASSERT_TRUE(store);
  Journal j;
  ASSERT_TRUE(store->RegisterCallback("cb", [&] { j.Add("cb"); return base::Ok(); }));
  std::filesystem::remove(dir.File("app-config.json"));
  std::vector<std::pair<std::string, Json>> same;
  auto cfg = ConfigToJson(store->GetConfig());
  for (auto it = cfg.begin(); it != cfg.end(); ++it) same.emplace_back(it.key(), Json(it.value()));
  EXPECT_TRUE(store->BatchUpdate(same));
  EXPECT_FALSE(std::filesystem::exists(dir.File("app-config.json")));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(j.Get().empty());
}

TEST(UserConfigTest, ListenersHearChangesInOrderAfterTheFileIsWritten) {
  TempDir dir;
  auto store = MustStore(dir.File("app-config.json"));
  ASSERT_TRUE(store);
  Journal j;
  std::string path = dir.File("app-config.json");
  auto listener = std::make_shared<ConfigListenerFunc>([&](const ConfigChangeEvent& ev) -> base::Status {
    auto onDisk = Json::parse(kemor::testing::ReadFile(dir.File("app-config.json")));
    j.Add(ev.Key + ":" + ev.OldValue.dump() + "->" + ev.NewValue.dump() +
          (onDisk[ev.Key] == ev.NewValue ? " saved" : " unsaved"));
    return base::Ok();
  });
  ASSERT_TRUE(store->RegisterListener("l", {"proxyMode", "endpoint", "httpProxy", "enableAutoMemory"}, listener));
  ASSERT_TRUE(store->RegisterCallback("cb", [&] { j.Add("callback"); return base::Ok(); }));
  ASSERT_TRUE(store->BatchUpdate(std::vector<std::pair<std::string, Json>>{
      {"endpoint", "https://e"}, {"proxyMode", "manual"}, {"httpProxy", "http://p:1"}}));
  ASSERT_TRUE(store->Update("enableAutoMemory", false));
  ASSERT_TRUE(j.WaitFor(6));
  EXPECT_EQ(j.Get(), (std::vector<std::string>{
                         R"(endpoint:""->"https://e" saved)", R"(proxyMode:"system"->"manual" saved)",
                         R"(httpProxy:""->"http://p:1" saved)", "callback", "enableAutoMemory:true->false saved",
                         "callback"}));
}

TEST(UserConfigTest, FailingListenerIsLoggedAndTheNextStillRuns) {
  TempDir dir;
  auto store = MustStore(dir.File("app-config.json"));
  ASSERT_TRUE(store);
  LogCapture logs;
  Journal j;
  store->RegisterListener("thrower", {"proxyMode"}, std::make_shared<ConfigListenerFunc>([](const ConfigChangeEvent&) -> base::Status {
    throw std::runtime_error("boom");
  }));
  store->RegisterListener("failer", {"proxyMode"}, std::make_shared<ConfigListenerFunc>([](const ConfigChangeEvent&) -> base::Status {
    return base::Fail(std::string("nope"));
  }));
  store->RegisterListener("ok", {"proxyMode"}, std::make_shared<ConfigListenerFunc>([&](const ConfigChangeEvent&) {
    j.Add("ok");
    return base::Ok();
  }));
  ASSERT_TRUE(store->Update("proxyMode", "manual"));
  ASSERT_TRUE(j.WaitFor(1));
  EXPECT_TRUE(logs.Has("Config listener thrower panicked: boom"));
  EXPECT_TRUE(logs.Has("Config listener failer returned error: nope"));
}

TEST(UserConfigTest, RegistrationErrors) {
  auto store = NewMemoryUserConfigManager();
  auto l = std::make_shared<ConfigListenerFunc>([](const ConfigChangeEvent&) { return base::Ok(); });
  ASSERT_TRUE(store->RegisterListener("a", {"proxyMode"}, l));
  struct Case { std::string id; std::vector<std::string> keys; std::shared_ptr<ConfigListener> l; const char* err; };
  for (const auto& tc : std::vector<Case>{{"", {"k"}, l, "listener id cannot be empty"},
                                          {"b", {"k"}, nullptr, "listener cannot be nil"},
                                          {"b", {}, l, "listener keys cannot be empty, must specify at least one key to listen"},
                                          {"a", {"endpoint"}, l, "listener with id 'a' already exists"}}) {
    auto st = store->RegisterListener(tc.id, tc.keys, tc.l);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().String(), tc.err);
  }
  ASSERT_TRUE(store->RegisterCallback("c", [] { return base::Ok(); }));
  EXPECT_EQ(store->RegisterCallback("", [] { return base::Ok(); }).error().String(), "callback id cannot be empty");
  EXPECT_EQ(store->RegisterCallback("d", nullptr).error().String(), "callback cannot be nil");
  EXPECT_EQ(store->RegisterCallback("c", [] { return base::Ok(); }).error().String(), "callback with id 'c' already exists");
}

TEST(UserConfigTest, MemoryStoreAppliesAndLogsSaveFailure) {
  auto store = NewMemoryUserConfigManager();
  LogCapture logs;
  Journal j;
  store->RegisterCallback("cb", [&] { j.Add("cb"); return base::Ok(); });
  ASSERT_TRUE(store->Update("terminalRunMode", "auto"));
  EXPECT_EQ(store->GetConfig().TerminalRunMode, "auto");
  EXPECT_TRUE(logs.Has("Failed to auto-save config after batch update: config path is not set"));
  EXPECT_TRUE(j.WaitFor(1));
  EXPECT_EQ(*store->Get("terminalRunMode"), "auto");
  EXPECT_FALSE(store->Get("terminal_run_mode").has_value());
}

TEST(UserConfigTest, LogFormsMaskAndShorten) {
  struct MaskCase { const char* in; const char* want; };
  for (auto tc : {MaskCase{"short", "short"}, MaskCase{"0123456789", "0123456789"},
                  MaskCase{"http://a:8080", "htt***080"}, MaskCase{"https://proxy.example.com:3128", "https://pr***om:3128"}}) {
    EXPECT_EQ(MaskSensitive(tc.in), tc.want) << tc.in;
  }
  struct FormCase { Json v; std::string want; };
  std::string longText(60, 'x');
  for (const auto& tc : std::vector<FormCase>{{Json(), "<nil>"},
                                              {Json(true), "true"},
                                              {Json("abc"), "\"abc\""},
                                              {Json(longText), "\"" + std::string(20, 'x') + "...\" (length: 60)"},
                                              {Json::array(), "[]"},
                                              {Json{"a", "b", "c", "d"}, "[a, b, c, ... (4 items)]"},
                                              {Json::object(), "{}"},
                                              {Json{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, "{...} (4 keys)"},
                                              {Json(5), "5"}}) {
    EXPECT_EQ(FormatLogValue(tc.v), tc.want);
  }
  LogCapture logs;
  auto store = NewMemoryUserConfigManager();
  store->Update("httpProxy", "https://proxy.example.com:3128");
  EXPECT_TRUE(logs.Has(R"(Config updated: httpProxy = "" -> "https://pr***om:3128")"));
}

}  // namespace
}  // namespace kemor::config
