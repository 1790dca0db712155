#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.h"
#include "encrypt/encrypt.h"
#include "i18n/loader/loader.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace kemor::i18n {
namespace {

using testing::HttpReply;
using testing::TestHttpServer;

TEST(LanguageFromFilename, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"en_US.properties", "en_US"},       {"zh_CN.properties", "zh_CN"}, {"en.properties", "en_US"},
      {"messages_en_US.properties", "en_US"}, {"menu.properties", "en_US"}, {"fr_FR.properties", std::nullopt},
      {"dir.zh/x.properties", "zh_CN"},  // the extension is cut after the last "/" only
      {"fr_FR", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loader::ExtractLanguageFromFilename(c.name), c.want) << c.name;
}

TEST(FileLoader, PicksPropertiesFilesByLanguage) {
  testing::TempDir dir("i18nfl");
  dir.Write("en_US.properties", "a=A\nb=B");
  dir.Write("zh_CN.properties", "a=甲");
  dir.Write("metadata.json", "{}");
  dir.Write("readme.txt", "x=y");
  dir.Write("sub/en_US.properties", "c=C");
  loader::FileLoader l;
  types::FileLoaderConfig c;
  c.ResourcePath = dir.Path().string();
  c.fileFormat = "properties";
  auto r = l.LoadResources(base::Background(), c);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  ASSERT_EQ(r->resources.size(), 2u);
  EXPECT_EQ(r->resources.at("en_US").size(), 2u);  // not recursive: sub/ is skipped
  EXPECT_EQ(r->resources.at("zh_CN").at("a")->Value, "甲");
  const auto& md = *r->metadata.at("en_US");
  EXPECT_EQ(md.MD5Hash, encrypt::Md5EncodeBytes("a=A\nb=B"));
  EXPECT_EQ(md.FileSize, 7);
  EXPECT_EQ(md.KeyCount, 2);
  EXPECT_EQ(md.FilePath, dir.File("en_US.properties"));

  c.Recursive = true;
  auto rec = l.LoadResources(base::Background(), c);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->resources.at("en_US").size(), 3u);

  c.ResourcePath = dir.File("missing");
  auto none = l.LoadResources(base::Background(), c);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->resources.empty());

  types::MemoryLoaderConfig wrong;
  auto bad = l.LoadResources(base::Background(), wrong);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().String(), "invalid config type for FileLoader, expected *types.FileLoaderConfig");
}

TEST(EmbedLoader, ReadsTheSet) {
  auto set = std::make_shared<types::FileSet>(std::vector<types::EmbeddedFile>{
      {"resources/zh_CN.properties", "k=值"}, {"resources/en_US.properties", "k=v\nj=w"}, {"resources/notes.md", "x"}});
  loader::EmbedLoader l;
  types::EmbedLoaderConfig c;
  c.FS = set;
  auto r = l.LoadResources(base::Background(), c);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->resources.size(), 2u);
  EXPECT_EQ(r->metadata.at("en_US")->Version, "embed");
  EXPECT_EQ(r->metadata.at("en_US")->KeyCount, 2);
  EXPECT_EQ(r->metadata.at("en_US")->FilePath, "resources/en_US.properties");
}

TEST(ResolveURL, Table) {
  struct Case {
    const char *meta, *base, *addr, *want;
  };
  const Case cases[] = {
      {"https://h/i18n/metadata.json", "", "en_US.properties", "https://h/i18n/en_US.properties"},
      {"https://h/i18n/metadata.json?sig=1", "", "en_US.properties", "https://h/i18n/en_US.properties"},
      {"https://h/i18n/metadata.json", "https://h/base", "en_US.properties", "https://h/base/en_US.properties"},
      {"https://h/i18n/metadata.json", "https://h/base/", "../x/zh_CN.properties", "https://h/x/zh_CN.properties"},
      {"https://h/i18n/metadata.json", "", "/abs/en_US.properties", "https://h/abs/en_US.properties"},
      {"https://h/i18n/metadata.json", "", "https://other/en.properties", "https://other/en.properties"},
      {"https://h/i18n/metadata.json", "", "//evil/en.properties", "https://evil/en.properties"},
  };
  for (const auto& c : cases) EXPECT_EQ(loader::ResolveURL(c.meta, c.base, c.addr), c.want) << c.addr;
}

// A fake catalogue host serving metadata.json and one file per language.
struct FakeCatalogue {
  TestHttpServer server;
  std::map<std::string, std::string> files;  // language -> properties text
  std::map<std::string, nlohmann::json> overrides;  // language -> replaces the metadata entry

  FakeCatalogue() { EXPECT_TRUE(server.Start().has_value()); }

  static int64_t Keys(const std::string& text) {
    int64_t n = 0;
    for (char c : text) n += c == '=';
    return n;
  }

  void Serve() {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [lang, text] : files) {
      doc[lang] = {{"language", lang},       {"md5_hash", encrypt::Md5EncodeBytes(text)}, {"file_size", text.size()},
                   {"mod_time", "2026-01-01T00:00:00Z"}, {"key_count", Keys(text)}, {"file_format", "properties"},
                   {"version", "1"},         {"download_url", lang + ".properties"}};
      server.Route("GET", "/i18n/" + lang + ".properties", HttpReply::Text(text));
    }
    for (const auto& [lang, entry] : overrides) doc[lang] = entry;
    server.Route("GET", "/i18n/metadata.json", HttpReply::Json(doc));
  }

  types::RemoteLoaderConfig Config() const {
    types::RemoteLoaderConfig c;
    c.URL = server.Url("/i18n/metadata.json");
    c.fileFormat = "properties";
    return c;
  }
};

TEST(RemoteLoader, LoadsCachesAndChecks) {
  FakeCatalogue cat;
  cat.files["en_US"] = "a=A\nb=B";
  cat.files["zh_CN"] = "a=甲";
  cat.Serve();
  loader::RemoteLoader l;
  auto c = cat.Config();
  c.CacheDuration = 180;
  auto r = l.LoadResources(base::Background(), c);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ(r->resources.at("en_US").at("b")->Value, "B");
  EXPECT_EQ(r->metadata.at("en_US")->FilePath, "en_US.properties");
  EXPECT_EQ(r->metadata.at("zh_CN")->KeyCount, 1);
  size_t requests = cat.server.RequestCount();
  EXPECT_EQ(requests, 3u);

  auto again = l.LoadResources(base::Background(), c);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(cat.server.RequestCount(), requests);  // served from the cache
  EXPECT_EQ(again->metadata.at("en_US")->LoadTime, r->metadata.at("en_US")->LoadTime);
  EXPECT_EQ(again->resources.at("zh_CN").at("a")->Value, "甲");
}

TEST(RemoteLoader, RefusesWhatDoesNotMatchTheMetadata) {
  struct Case {
    const char* name;
    std::function<void(FakeCatalogue&)> arrange;
    std::string wantError;  // "" means success
  };
  const Case cases[] = {
      {"wrong md5",
       [](FakeCatalogue& c) {
         c.Serve();
         c.server.Route("GET", "/i18n/en_US.properties", HttpReply::Text("a=tampered\nb=B"));
       },
       "MD5 mismatch"},
      {"wrong key count",
       [](FakeCatalogue& c) {
         c.Serve();
         c.overrides["en_US"] = {{"language", "en_US"}, {"md5_hash", encrypt::Md5EncodeBytes(c.files["en_US"])},
                                 {"key_count", 5}, {"download_url", "en_US.properties"}};
         c.Serve();
       },
       "key count mismatch"},
      {"another origin",
       [](FakeCatalogue& c) {
         c.overrides["en_US"] = {{"language", "en_US"}, {"md5_hash", encrypt::Md5EncodeBytes(c.files["en_US"])},
                                 {"key_count", 2}, {"download_url", "http://198.51.100.7/en_US.properties"}};
         c.Serve();
       },
       "is not on http://127.0.0.1:"},
      {"language codes that are not plain are passed over",
       [](FakeCatalogue& c) {
         c.overrides["../x"] = {{"language", "../x"}, {"md5_hash", "00"}, {"download_url", "en_US.properties"}};
         c.overrides["fr"] = {{"download_url", "fr.properties"}};  // no metadata field: skipped as well
         c.Serve();
       },
       ""},
  };
  for (const auto& tc : cases) {
    FakeCatalogue cat;
    cat.files["en_US"] = "a=A\nb=B";
    tc.arrange(cat);
    loader::RemoteLoader l;
    auto r = l.LoadResources(base::Background(), cat.Config());
    if (tc.wantError.empty()) {
      ASSERT_TRUE(r.has_value()) << tc.name << ": " << r.error().String();
      EXPECT_EQ(r->resources.size(), 1u) << tc.name;
      EXPECT_TRUE(r->resources.contains("en_US")) << tc.name;
    } else {
      ASSERT_FALSE(r.has_value()) << tc.name;
      EXPECT_TRUE(r.error().String().starts_with("failed to download resources: failed to download en_US: ")) << r.error().String();
      EXPECT_NE(r.error().String().find(tc.wantError), std::string::npos) << r.error().String();
    }
  }
}

TEST(RemoteLoader, JsonDownloads) {
  FakeCatalogue cat;
  std::string body = R"({"files":{"value":"{n} files","one":"one file","zero":""},"gone":null})";
  cat.server.Route("GET", "/i18n/en_US.json", HttpReply::Text(body, 200, "application/json; charset=utf-8"));
  cat.overrides["en_US"] = {{"language", "en_US"}, {"md5_hash", encrypt::Md5EncodeBytes(body)}, {"key_count", 2},
                            {"download_url", "en_US.json"}};
  cat.Serve();
  loader::RemoteLoader l;
  auto r = l.LoadResources(base::Background(), cat.Config());
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ(r->resources.at("en_US").at("files")->One, "one file");
  EXPECT_EQ(r->resources.at("en_US").at("gone"), nullptr);
}

TEST(RemoteLoader, RetriesWithGrowingWaits) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  TestHttpServer server;
  ASSERT_TRUE(server.Start().has_value());
  server.Route("GET", "/i18n/metadata.json", HttpReply::NotFound());
  loader::RemoteLoader l;
  types::RemoteLoaderConfig c;
  c.URL = server.Url("/i18n/metadata.json");
  c.fileFormat = "properties";
  c.RetryCount = 3;
  base::Result<types::ResourceLoadResult> r = base::Fail("not run");
  std::thread t([&] { r = l.LoadResources(base::Background(), c); });
  // The waits are 1 s and then 2 s of the process clock.
  ASSERT_TRUE(clock->WaitForTimers(1));
  EXPECT_EQ(server.RequestCount(), 1u);
  clock->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(clock->WaitForTimers(1));
  EXPECT_EQ(server.RequestCount(), 2u);
  clock->Advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(clock->PendingTimers(), 1u);
  clock->Advance(std::chrono::milliseconds(1));
  t.join();
  base::SetClock(nullptr);
  EXPECT_EQ(server.RequestCount(), 3u);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().String(),
            "failed to fetch metadata: failed to fetch metadata after 3 attempts: HTTP error: 404 404 Not Found");

  c.RetryCount = 0;
  server.ClearRequests();
  EXPECT_FALSE(l.LoadResources(base::Background(), c).has_value());
  EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
}  // namespace kemor::i18n

namespace kemor::i18n {
namespace {

TEST(LoaderFactory, MakesTheFourLoaders) {
  auto f = loader::NewLoaderFactory();
  for (auto [type, name] : std::vector<std::pair<std::string, std::string>>{
           {"memory", "memory_loader"}, {"file", "file_loader"}, {"remote", "remote_loader"}, {"embed", "embed_loader"}}) {
    auto l = f->CreateLoader(type);
    ASSERT_TRUE(l.has_value()) << type;
    EXPECT_EQ((*l)->Name(), name);
    EXPECT_EQ((*l)->SupportedFormats(), (std::vector<std::string>{"properties"}));
  }
  EXPECT_FALSE(f->CreateLoader("ftp").has_value());
}

}  // namespace
}  // namespace kemor::i18n
