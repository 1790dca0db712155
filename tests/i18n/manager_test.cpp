#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "i18n/hook/hook.h"
#include "i18n/i18n.h"
#include "i18n/loader/loader.h"
#include "i18n/manager/manager.h"
#include "i18n/updater/updater.h"
#include "i18n/util/init.h"
#include "support/test_util.h"

namespace kemor::i18n {
namespace {

using manager::Manager;

types::LanguageMap Keys(size_t n, const std::string& prefix = "k", const std::string& text = "v") {
  types::LanguageMap m;
  for (size_t i = 0; i < n; ++i) m[prefix + std::to_string(i)] = types::MakeValue(text + std::to_string(i));
  return m;
}

types::LoaderConfigPair MemoryPair(types::Resources r, std::string name = "") {
  auto c = std::make_shared<types::MemoryLoaderConfig>();
  c->resources = std::move(r);
  return {loader::NewMemoryLoader(), c, std::move(name)};
}

std::shared_ptr<Manager> MakeManager(types::Resources r, double threshold = 0) {
  types::ManagerConfig c;
  c.Loaders.push_back(MemoryPair(std::move(r)));
  c.Logger = common::logging::Logger();
  c.EmptyProtectionThreshold = threshold;
  auto m = NewManager(&c);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().String());
  return m ? *m : nullptr;
}

// An updater that hands out a prepared update.
class ScriptedUpdater : public types::ResourceUpdater {
 public:
  base::Result<std::optional<types::ResourceUpdate>> next = std::optional<types::ResourceUpdate>{};
  base::Result<std::optional<types::ResourceUpdate>> FetchUpdates() override { return next; }
  types::MetadataMap GetLastMetadata() const override { return {}; }
  std::string Name() const override { return "scripted"; }
  bool ShouldUpdate() const override { return true; }
};

// Records the events it is told of; waits until a given event type arrived.
class RecordingHook : public types::UpdateHook {
 public:
  std::string Name() const override { return "recorder"; }
  void OnUpdate(const types::UpdateEvent& e) override {
    std::lock_guard lock(mu_);
    events_.push_back(e);
    cv_.notify_all();
  }
  std::vector<types::UpdateEvent> WaitFor(std::string_view type, size_t count = 1) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t n = 0;
      for (const auto& e : events_) n += e.Type == type;
      return n >= count;
    });
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<types::UpdateEvent> events_;
};

TEST(ManagerNew, LoadersMergeInOrder) {
  types::ManagerConfig c;
  c.Logger = common::logging::Logger();
  EXPECT_EQ(NewManager(&c).error().String(), "failed to load initial resources: no resources provided in configuration");
  EXPECT_EQ(NewManager(nullptr).error().String(), "config cannot be nil");

  c.Loaders.push_back(MemoryPair({{"en_US", {{"a", types::MakeValue("first")}, {"b", types::MakeValue("kept")}}}}, "one"));
  c.Loaders.push_back(MemoryPair({{"en_US", {{"a", types::MakeValue("second")}}}, {"zh_CN", {{"a", types::MakeValue("甲")}}}}));
  auto m = NewManager(&c);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)->GetRaw("en_US", "a"), "second");
  EXPECT_EQ((*m)->GetRaw("en_US", "b"), "kept");
  EXPECT_EQ((*m)->GetMetadata("en_US")->Version, "memory_loader_1_memory_loader");
  EXPECT_EQ(c.EmptyProtectionThreshold, 0.9);

  auto invalid = std::make_shared<types::MemoryLoaderConfig>();
  c.Loaders.push_back({loader::NewMemoryLoader(), invalid, ""});
  EXPECT_EQ(NewManager(&c).error().String(),
            "failed to load initial resources: loader loader_2_memory_loader config validation failed: resources cannot be nil");
}

TEST(ManagerUpdate, EmptyProtection) {
  struct Case {
    const char* name;
    size_t current, next;
    double threshold;
    bool protectedWant;
  };
  const Case cases[] = {
      {"ratio 0.95 above 0.9", 100, 5, 0, true},   {"ratio 0.9 is not above 0.9", 100, 10, 0, false},
      {"minimum rule", 60, 9, 0, true},           {"small store accepts", 40, 5, 0, false},
      {"threshold 0.5", 100, 40, 0.5, true},      {"complete empty", 5, 0, 0, true},
      {"growth", 10, 20, 0, false},               {"remote 3 against local 97", 97, 3, 0, true},
  };
  for (const auto& tc : cases) {
    auto m = MakeManager({{"en_US", Keys(tc.current)}}, tc.threshold);
    auto u = std::make_shared<ScriptedUpdater>();
    types::ResourceUpdate up;
    up.resources["en_US"] = Keys(tc.next, "k", "new");
    u->next = std::optional<types::ResourceUpdate>(up);
    auto hook = std::make_shared<RecordingHook>();
    m->AddUpdater(u);
    m->AddUpdateHook(hook);
    ASSERT_TRUE(m->UpdateResources().has_value());
    // Hooks run in tasks of their own, so the two events may arrive in either order.
    auto events = hook->WaitFor(tc.protectedWant ? types::kEventEmptyProtected : types::kEventAfterUpdate);
    events = hook->WaitFor(types::kEventAfterUpdate);
    for (const auto& e : events) {
      if (e.Type != types::kEventAfterUpdate || tc.current == 0) continue;
      ASSERT_TRUE(e.NewResources && e.OldResources) << tc.name;
      EXPECT_EQ(e.OldResources->at("en_US").size(), tc.current) << tc.name;
      bool keptOld = e.NewResources->at("en_US").at("k0")->Value == "v0";
      EXPECT_EQ(keptOld, tc.protectedWant || tc.next == 0) << tc.name;
    }
    auto all = m->Export().at("en_US");
    EXPECT_EQ(all.size(), std::max(tc.current, tc.next)) << tc.name;  // keys are never removed
    if (tc.current > 0) EXPECT_EQ(all.at("k0")->Value, tc.protectedWant ? "v0" : (tc.next > 0 ? "new0" : "v0")) << tc.name;
  }
}

TEST(ManagerUpdate, EventsSkipsAndNewLanguages) {
  auto m = MakeManager({{"en_US", Keys(97)}});
  auto u = std::make_shared<ScriptedUpdater>();
  auto hook = std::make_shared<RecordingHook>();
  m->AddUpdater(u);
  m->AddUpdateHook(hook);

  // A failed fetch: "update_failed" after "before_update"; the store stays.
  u->next = base::Fail("network down");
  ASSERT_TRUE(m->UpdateResources().has_value());
  auto events = hook->WaitFor(types::kEventUpdateFailed);
  ASSERT_EQ(hook->WaitFor(types::kEventBeforeUpdate).size(), 2u);
  EXPECT_EQ(events.back().Type == types::kEventUpdateFailed ? events.back().Error->String() : events.front().Error->String(), "network down");

  // A new language is added whatever its size; a dropped key keeps its old text.
  types::ResourceUpdate up;
  up.resources["en_US"] = Keys(96);
  (*up.resources["en_US"].begin()).second = types::MakeValue("changed");
  up.resources["fr_FR"] = Keys(1);
  auto md = std::make_shared<types::ResourceMetadata>();
  md->language = "en_US";
  md->MD5Hash = "m1";
  up.metadata["en_US"] = md;
  u->next = std::optional<types::ResourceUpdate>(up);
  ASSERT_TRUE(m->UpdateResources().has_value());
  hook->WaitFor(types::kEventAfterUpdate);
  EXPECT_EQ(m->Export().at("en_US").size(), 97u);
  EXPECT_EQ(m->Export().at("fr_FR").size(), 1u);
  EXPECT_EQ(m->GetMetadata("en_US")->MD5Hash, "m1");

  // Same languages and MD5 values as the store: skipped even though the texts differ.
  auto meta = m->GetAllMetadata();
  types::ResourceUpdate same;
  same.resources["en_US"] = {{"k0", types::MakeValue("would change")}};
  same.metadata = meta;
  u->next = std::optional<types::ResourceUpdate>(same);
  ASSERT_TRUE(m->UpdateResources().has_value());
  EXPECT_NE(m->GetRaw("en_US", "k0"), "would change");
}

TEST(ManagerExport, FilesAndMetadata) {
  testing::TempDir dir("i18nex");
  auto m = MakeManager({{"en_US", {{"b", types::MakeValue("B")}, {"a", types::MakeValue("A\nx")}}}, {"zh_CN", {{"a", types::MakeValue("甲")}}}});
  ASSERT_TRUE(m->ExportToFiles(dir.File("out/deep"), "properties", "app").has_value());
  EXPECT_EQ(testing::ListDir(dir.File("out/deep")),
            (std::vector<std::string>{"app-en_US.properties", "app-metadata.json", "app-zh_CN.properties"}));
  EXPECT_EQ(testing::ReadFile(dir.File("out/deep/app-en_US.properties")), "a=A\\nx\nb=B");
  EXPECT_EQ(testing::FileMode(dir.File("out/deep/app-en_US.properties")), 0644u);
  auto meta = nlohmann::json::parse(testing::ReadFile(dir.File("out/deep/app-metadata.json")));
  EXPECT_EQ(meta.at("zh_CN").at("key_count"), 1);
  EXPECT_EQ(meta.at("en_US").at("version"), "memory_loader_0_memory_loader");

  auto bad = m->ExportToFiles(dir.File("other"), "json", "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().String(), "unsupported file format: json");
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("other")));

  // A language whose code is not plain never becomes a file name.
  auto evil = MakeManager({{"../evil", {{"a", types::MakeValue("x")}}}, {"en_US", {{"a", types::MakeValue("y")}}}});
  ASSERT_TRUE(evil->ExportToFiles(dir.File("safe"), "properties", "").has_value());
  EXPECT_EQ(testing::ListDir(dir.File("safe")), (std::vector<std::string>{"en_US.properties", "metadata.json"}));
  EXPECT_FALSE(std::filesystem::exists(dir.File("evil.properties")));
}

TEST(ManagerIntegrity, ReportsMissingAndChangedSources) {
  testing::TempDir dir("i18nint");
  dir.Write("en_US.properties", "a=A");
  dir.Write("zh_CN.properties", "a=甲");
  types::ManagerConfig c;
  c.Logger = common::logging::Logger();
  c.Loaders.push_back(loader::NewFileLoaderPair(dir.Path().string(), "properties", "files"));
  auto m = *NewManager(&c);
  EXPECT_TRUE(m->ValidateIntegrity().empty());
  dir.Write("zh_CN.properties", "a=乙");
  auto md = std::make_shared<types::ResourceMetadata>(*m->GetMetadata("en_US"));
  md->FilePath.clear();
  m->SetMetadata("en_US", md);
  auto bad = m->ValidateIntegrity();
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad.at("en_US").String(), "no metadata found for language en_US");
  EXPECT_TRUE(bad.at("zh_CN").String().starts_with("file integrity check failed: MD5 mismatch for ")) << bad.at("zh_CN").String();
}

TEST(Translator, TranslateAndPlurals) {
  types::Resources r;
  r["en_US"]["hello"] = types::MakeValue("Hello {name}");
  r["en_US"]["use"] = types::MakeValue("Use \\{name\\}");
  r["en_US"]["files"] = types::MakeValue("{n} files");
  r["en_US"]["app"] = types::MakeValue("{AppName} by {who}");
  r["en_US"]["fmt"] = types::MakeValue("%s has %d items, %v");
  r["en_US"]["plural"] = std::make_shared<types::TranslationValue>(types::TranslationValue{"value", "", "", "{n} others", {}});
  r["en_US"]["plural0"] = std::make_shared<types::TranslationValue>(types::TranslationValue{"value", "none", "one", "many", {}});
  r["zh_CN"]["only_zh"] = types::MakeValue("中文");
  auto m = MakeManager(r);
  auto t = m->NewTranslator(nullptr);
  EXPECT_EQ(t->GetLanguage(), "en_US");

  using A = std::vector<types::Arg>;
  struct Case {
    const char* key;
    A args;
    std::string want;
  };
  const Case cases[] = {
      {"hello", {std::string("name"), std::string("Ann")}, "Hello Ann"},
      {"use", {std::string("name"), std::string("Ann")}, "Use {name}"},
      {"use", {}, "Use \\{name\\}"},
      {"files", {std::string("n"), int64_t{3}}, "3 files"},
      {"files", {int64_t{5}, std::string("x"), std::string("n"), int64_t{2}}, "2 files"},
      {"hello", {std::string("name")}, "Hello {name}"},
      {"only_zh", {}, "only_zh"},
      {"absent", {std::string("name"), std::string("Ann")}, "absent"},
  };
  for (const auto& c : cases) EXPECT_EQ(t->Translate(c.key, c.args), c.want) << c.key;

  // Global variables take part; an argument of the same name wins.
  m->Variables().SetGlobalVariable("AppName", "Kemor");
  m->Variables().SetGlobalVariable("", "ignored");
  EXPECT_EQ(m->Variables().GetAllGlobalVariables().size(), 1u);
  EXPECT_EQ(t->Translate("app", A{std::string("who"), std::string("us")}), "Kemor by us");
  EXPECT_EQ(t->Translate("app", A{std::string("AppName"), std::string("X")}), "X by {who}");
  EXPECT_FALSE(m->Variables().DeleteGlobalVariable("never"));
  EXPECT_TRUE(m->Variables().DeleteGlobalVariable("AppName"));

  struct Plural {
    const char* key;
    int64_t count;
    std::string want;
  };
  const Plural plurals[] = {
      {"plural", 0, "4 others"}, {"plural", -1, "4 others"}, {"plural", 1, "value"}, {"plural", 7, "4 others"},
      {"plural0", 0, "none"},    {"plural0", 1, "one"},     {"plural0", 2, "many"},
  };
  for (const auto& p : plurals) EXPECT_EQ(t->TranslatePlural(p.key, p.count, A{std::string("n"), int64_t{4}}), p.want) << p.key << p.count;

  EXPECT_EQ(t->TranslateF("fmt", A{std::string("Ann"), int64_t{3}, true}), "Ann has 3 items, true");
  EXPECT_EQ(t->TranslateF("fmt", {}), "%s has %d items, %v");
  EXPECT_EQ(t->Raw("hello"), "Hello {name}");
  t->SetLanguage("zh_CN");
  EXPECT_EQ(t->Translate("only_zh"), "中文");
  t->SetMissingHandler([](const types::Language& l, const types::TranslationKey& k) { return "[" + l + ":" + k + "]"; });
  EXPECT_EQ(t->Translate("hello"), "[zh_CN:hello]");
}

TEST(FormatGo, NeverTrustsTheText) {
  using A = std::vector<types::Arg>;
  struct Case {
    const char* format;
    A args;
    std::string want;
  };
  const Case cases[] = {
      {"%s and %s", {std::string("a")}, "a and %!s(MISSING)"},
      {"%d", {std::string("x")}, "%!d(string=x)"},
      {"%n %x", {int64_t{1}, int64_t{2}}, "%!n(int=1) %!x(int=2)"},
      {"100%%", {}, "100%"},
      {"%s", {std::string("a"), int64_t{2}}, "a%!(EXTRA int=2)"},
      {"%q", {std::string("a\"b")}, "\"a\\\"b\""},
      {"tail %", {int64_t{1}}, "tail %!(NOVERB)%!(EXTRA int=1)"},
      {"%s%s%s%s%s%s%s%s", {}, "%!s(MISSING)%!s(MISSING)%!s(MISSING)%!s(MISSING)%!s(MISSING)%!s(MISSING)%!s(MISSING)%!s(MISSING)"},
  };
  for (const auto& c : cases) EXPECT_EQ(manager::FormatGo(c.format, c.args), c.want) << c.format;
}

TEST(HTTPUpdater, ChangesOnlyOnSourceDifferences) {
  auto md = [](std::string md5, int64_t keys, std::string loadTime) {
    auto m = std::make_shared<types::ResourceMetadata>();
    m->language = "en_US";
    m->MD5Hash = std::move(md5);
    m->KeyCount = keys;
    m->LoadTime = *types::ParseTime(loadTime);
    return m;
  };
  types::MetadataMap last{{"en_US", md("a", 3, "2026-01-01T00:00:00Z")}};
  EXPECT_FALSE(updater::HasChanges({{"en_US", md("a", 3, "2026-02-02T00:00:00Z")}}, last));
  EXPECT_TRUE(updater::HasChanges({{"en_US", md("b", 3, "2026-01-01T00:00:00Z")}}, last));
  EXPECT_TRUE(updater::HasChanges({{"en_US", md("a", 4, "2026-01-01T00:00:00Z")}}, last));
  EXPECT_TRUE(updater::HasChanges({{"zh_CN", md("a", 3, "2026-01-01T00:00:00Z")}}, last));
  EXPECT_TRUE(updater::HasChanges({}, last));

  // Over a loader: the first fetch is a change, the same answer again is none.
  auto memory = loader::NewMemoryLoader();
  class Fixed : public types::ResourceLoader {
   public:
    int calls = 0;
    base::Status Close() override { return base::Ok(); }
    base::Result<types::ResourceLoadResult> LoadResources(const base::Context&, const types::ILoaderConfig&) override {
      ++calls;
      types::ResourceLoadResult r;
      r.resources["en_US"]["k"] = types::MakeValue("v");
      r.metadata["en_US"] = std::make_shared<types::ResourceMetadata>();
      r.metadata["en_US"]->MD5Hash = "x";
      r.metadata["en_US"]->LoadTime = base::Now() + std::chrono::seconds(calls);
      return r;
    }
    std::string Name() const override { return "fixed"; }
  };
  auto fixed = std::make_shared<Fixed>();
  auto u = updater::NewHTTPUpdater({"server updater", {}}, fixed);
  auto first = u->FetchUpdates();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->has_value());
  auto second = u->FetchUpdates();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(u->GetLastMetadata().at("en_US")->MD5Hash, "x");
}

TEST(DumpHook, WritesOnlyAfterAnUpdate) {
  testing::TempDir dir("i18ndump");
  auto bad = hook::NewDumpHook({"", "", "", std::nullopt, nullptr}, nullptr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().String(), "invalid dump config: output_dir is required");
  EXPECT_EQ(hook::NewDumpHook({dir.File("o"), "xml", "", std::nullopt, nullptr}, nullptr).error().String(),
            "invalid dump config: invalid file format: xml");

  auto m = MakeManager({{"en_US", {{"a", types::MakeValue("A")}}}});
  int dumps = 0;
  auto h = hook::NewDumpHook({dir.File("o"), "", "", std::nullopt, [&](const base::Status& st) { dumps += st.has_value(); }}, m);
  ASSERT_TRUE(h.has_value());
  for (auto type : {types::kEventBeforeUpdate, types::kEventUpdateFailed, types::kEventEmptyProtected}) {
    (*h)->OnUpdate({std::string(type), "u", nullptr, nullptr, std::nullopt, ""});
  }
  EXPECT_TRUE(testing::ListDir(dir.File("o")).empty());
  (*h)->OnUpdate({std::string(types::kEventAfterUpdate), "u", nullptr, nullptr, std::nullopt, ""});
  EXPECT_EQ(testing::ListDir(dir.File("o")), (std::vector<std::string>{"en_US.properties", "metadata.json"}));
  EXPECT_EQ(dumps, 1);
}

TEST(InitResourceDirIfEmpty, SeedsOnlyEmptyFolders) {
  testing::TempDir dir("i18nseed");
  types::FileSet set({{"resources/en_US.properties", "a=A"}, {"resources/zh_CN.properties", "a=甲"}});
  struct Case {
    const char* name;
    std::function<std::string()> arrange;  // returns the target folder
    bool wantCopied;
  };
  const Case cases[] = {
      {"missing folder", [&] { return dir.File("missing/i18n"); }, true},
      {"only a hidden file", [&] { dir.Write("hidden/.keep", ""); return dir.File("hidden"); }, true},
      {"holds metadata.json", [&] { dir.Write("meta/metadata.json", "{}"); return dir.File("meta"); }, false},
  };
  for (const auto& c : cases) {
    std::string target = c.arrange();
    auto r = util::InitResourceDirIfEmpty(target, set);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().String();
    EXPECT_EQ(*r, c.wantCopied) << c.name;
    EXPECT_EQ(std::filesystem::exists(target + "/en_US.properties"), c.wantCopied) << c.name;
  }
  EXPECT_EQ(testing::FileMode(dir.File("missing/i18n/zh_CN.properties")), 0644u);

  auto keep = util::InitResourceDirIfEmpty(dir.File("prefixed"), set, {util::WithRemovePrefix(false),
                                                                        util::WithFileFilter([](const std::string& p) { return p.find("zh") != std::string::npos; })});
  ASSERT_TRUE(keep.has_value());
  EXPECT_EQ(testing::ListDir(dir.File("prefixed/resources")), (std::vector<std::string>{"zh_CN.properties"}));

  std::string file = dir.Write("plain", "x");
  auto notDir = util::InitResourceDirIfEmpty(file, set);
  ASSERT_FALSE(notDir.has_value());
  EXPECT_EQ(notDir.error().String(), fmt::format("failed to check directory {}: {} is not a directory", file, file));
}

TEST(ModuleCatalogue, BothLanguagesHoldTheSameKeys) {
  loader::EmbedLoader l;
  types::EmbedLoaderConfig c;
  c.FS = ZarnEmbedResources();
  auto r = l.LoadResources(base::Background(), c);
  ASSERT_TRUE(r.has_value());
  const auto& en = r->resources.at("en_US");
  const auto& zh = r->resources.at("zh_CN");
  EXPECT_EQ(en.size(), zh.size());
  for (const auto& [k, v] : en) EXPECT_TRUE(zh.contains(k)) << k;
  EXPECT_EQ(en.at("error.code.45408")->Value, "File editing timed out");
  for (const char* k : {"auth.status.5", "auth.status.6", "auth.status.7"}) EXPECT_TRUE(en.contains(k)) << k;
}

}  // namespace
}  // namespace kemor::i18n
