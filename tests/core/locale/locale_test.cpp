#include "core/locale/locale.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "encrypt/encrypt.h"
#include "i18n/embedded_files.h"
#include "i18n/manager/manager.h"
#include "remoting/settings.h"
#include "support/test_http_server.h"
#include "support/test_util.h"
#include "util/process_values.h"

namespace kemor::core::locale {
namespace {

using testing::HttpReply;

std::string ModuleFile(std::string_view lang) {
  for (const auto& f : i18n::ModuleResourceFiles()) {
    if (f.key == lang) return std::string(f.text);
  }
  return {};
}

// A work folder, a catalogue host on loopback and the engine's localisation started over them.
class LocaleStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start().has_value());
    savedWorkDir_ = util::process::WorkDir;
    savedSettings_ = remoting::Settings();
    auto s = savedSettings_;
    s.ResourceDownloadHost = server_.BaseUrl();
    remoting::SetSettings(s);
    SetDumpObserverForTest([this](const base::Status& st) {
      std::lock_guard lock(mu_);
      dumps_ += st.has_value();
      cv_.notify_all();
    });
  }
  void TearDown() override {
    ResetForTest();
    SetDumpObserverForTest(nullptr);
    util::process::WorkDir = savedWorkDir_;
    remoting::SetSettings(savedSettings_);
  }

  void UseWorkDir(const std::string& dir) { util::process::WorkDir = dir; }
  std::string CacheI18n() const { return util::process::WorkDir + "/cache/i18n"; }

  // Serves metadata.json listing the given languages, each with its file.
  void Serve(const std::map<std::string, std::string>& files) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [lang, text] : files) {
      int64_t keys = 0;
      for (char c : text) keys += c == '=';
      doc[lang] = {{"language", lang}, {"md5_hash", encrypt::Md5EncodeBytes(text)}, {"file_size", text.size()},
                   {"mod_time", "2026-12-01T00:00:00Z"}, {"key_count", keys}, {"file_format", "properties"},
                   {"download_url", lang + ".properties"}};
      server_.Route("GET", std::string(kResourcePath) + "/" + lang + ".properties", HttpReply::Text(text));
    }
    server_.Route("GET", std::string(kResourcePath) + "/metadata.json", HttpReply::Json(doc));
  }

  bool WaitForDumps(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return dumps_ >= n; });
  }
  int Dumps() {
    std::lock_guard lock(mu_);
    return dumps_;
  }

  testing::TestHttpServer server_;
  testing::TempDir work_{"locale"};
  std::string savedWorkDir_;
  remoting::RemotingSettings savedSettings_;
  std::mutex mu_;
  std::condition_variable cv_;
  int dumps_ = 0;
};

TEST(LocaleAddress, BuiltOnTheDownloadHost) {
  auto saved = remoting::Settings();
  auto s = saved;
  s.ResourceDownloadHost = "static.example.org";
  remoting::SetSettings(s);
  EXPECT_EQ(BaseURL(), "https://static.example.org/release/public/resources/i18n");
  EXPECT_EQ(MetadataURL(BaseURL()), "https://static.example.org/release/public/resources/i18n/metadata.json");
  s.ResourceDownloadHost = "http://127.0.0.1:8080/";
  remoting::SetSettings(s);
  EXPECT_EQ(BaseURL(), "http://127.0.0.1:8080/release/public/resources/i18n");
  remoting::SetSettings(saved);

  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"en", "en_US"}, {"en-GB", "en_US"}, {"zh", "zh_CN"}, {"", "zh_CN"}, {"EN", "zh_CN"}, {"fr", "zh_CN"}}) {
    EXPECT_EQ(MapLanguage(in), want) << in;
  }
}

TEST_F(LocaleStart, SeedsOnceAndKeepsEditedFiles) {
  Serve({});  // a catalogue that lists nothing changes nothing
  UseWorkDir(work_.File("w"));
  EXPECT_EQ(Localize("error.code.45408", "en"), "error.code.45408");  // nothing started yet
  Initialize();
  EXPECT_EQ(testing::ReadFile(CacheI18n() + "/en_US.properties"), ModuleFile("en_US"));
  EXPECT_EQ(testing::ReadFile(CacheI18n() + "/zh_CN.properties"), ModuleFile("zh_CN"));
  EXPECT_EQ(Localize("error.code.45408", "en"), "File editing timed out");
  EXPECT_EQ(Localize("error.code.45408", "zh"), "文件编辑超时");
  EXPECT_EQ(Localize("error_code_45408", "en-GB"), "File editing timed out");  // the engine's own catalogue
  EXPECT_EQ(Localize("command_description_init", "EN"), "初始化 AGENTS.md 代码库文档");

  ResetForTest();
  std::string edited = "error.code.45408=Edited locally";
  work_.Write("w/cache/i18n/en_US.properties", edited);
  Initialize();
  EXPECT_EQ(testing::ReadFile(CacheI18n() + "/en_US.properties"), edited);
  EXPECT_EQ(Localize("error.code.45408", "en"), "Edited locally");

  // A folder holding only a hidden file counts as empty.
  ResetForTest();
  UseWorkDir(work_.File("h"));
  work_.Write("h/cache/i18n/.keep", "");
  Initialize();
  EXPECT_EQ(testing::ReadFile(CacheI18n() + "/en_US.properties"), ModuleFile("en_US"));
}

TEST_F(LocaleStart, RefreshWritesTheNewTextsAndLocalizePrefersThem) {
  std::string en = ModuleFile("en_US");
  size_t at = en.find("error.code.45408=");
  ASSERT_NE(at, std::string::npos);
  en.replace(at, en.find('\n', at) - at, "error.code.45408=File edit took too long");
  en += "\nerror_code_45408=Edit timed out (refreshed)";
  Serve({{"en_US", en}});
  UseWorkDir(work_.File("r"));
  Initialize();
  ASSERT_TRUE(WaitForDumps(1));  // the first cycle runs at once
  auto written = testing::ReadFile(CacheI18n() + "/en_US.properties");
  EXPECT_NE(written.find("error.code.45408=File edit took too long"), std::string::npos);
  auto meta = nlohmann::json::parse(testing::ReadFile(CacheI18n() + "/metadata.json"));
  EXPECT_EQ(meta.at("en_US").at("md5_hash"), encrypt::Md5EncodeBytes(en));

  using A = std::vector<Arg>;
  struct Case {
    std::string key, language;
    A args;
    std::string want;
  };
  const Case cases[] = {
      {"error_code_45408", "en-GB", {}, "Edit timed out (refreshed)"},  // in both: the refreshed one wins
      {"error_code_45408", "zh", {}, "文件编辑超时"},
      {"error_code_45408", "", {}, "文件编辑超时"},
      {"error_code_45408", "EN", {}, "文件编辑超时"},
      {"error_code_45050", "en", {}, "File editing conflict"},
      {"error.code.45408", "en", {}, "File edit took too long"},
      {"error.code.pop_report_crash", "en", {std::string("AppName"), std::string("Kemor")},
       "Something went wrong in Kemor. Please restart the application and try again"},
      {"no_such_key", "en", {}, "no_such_key"},
      {"no_such_key", "zh", {std::string("name"), std::string("Ann")}, "no_such_key"},
  };
  for (const auto& c : cases) EXPECT_EQ(Localize(c.key, c.language, c.args), c.want) << c.key << " " << c.language;

  // A second cycle within the cache window asks nothing and applies nothing.
  size_t requests = server_.RequestCount();
  ASSERT_TRUE(NewManagerForTest()->UpdateResources().has_value());
  EXPECT_EQ(server_.RequestCount(), requests);
  EXPECT_EQ(Dumps(), 1);
}

TEST_F(LocaleStart, AShrunkenRemoteCatalogueKeepsTheLocalTexts) {
  Serve({{"en_US", "error.code.45408=A\nerror.code.101=B\nerror.code.102=C"}});
  UseWorkDir(work_.File("s"));
  Initialize();
  ASSERT_TRUE(WaitForDumps(1));
  auto store = NewManagerForTest()->Export();
  EXPECT_EQ(store.at("en_US").size(), 97u);
  EXPECT_EQ(Localize("error.code.45408", "en"), "File editing timed out");
  auto written = testing::ReadFile(CacheI18n() + "/en_US.properties");
  EXPECT_NE(written.find("error.code.45408=File editing timed out"), std::string::npos);
}

}  // namespace
}  // namespace kemor::core::locale
