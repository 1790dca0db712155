#include "core/locale/locale.h"

#include <atomic>
#include <mutex>

#include "base/clock.h"
#include "common/logging/logging.h"
#include "common/remoting/client/http.h"
#include "core/stable/stable.h"
#include "i18n/embedded_files.h"
#include "i18n/hook/hook.h"
#include "i18n/i18n.h"
#include "i18n/loader/loader.h"
#include "i18n/updater/updater.h"
#include "i18n/util/init.h"
#include "remoting/clients.h"
#include "remoting/settings.h"
#include "util/folders.h"

namespace kemor::core::locale {
namespace lg = common::logging;
namespace types = i18n::types;
using i18n::manager::Manager;

namespace {

constexpr auto kUpdateInterval = std::chrono::minutes(5);

std::mutex g_localeInitLock;
std::atomic<std::shared_ptr<Manager>> g_oldLocaleManager;
std::atomic<std::shared_ptr<Manager>> g_newLocaleManager;
std::atomic<uint64_t> g_refreshGeneration{0};
std::mutex g_dumpObserverMu;
std::function<void(const base::Status&)> g_dumpObserver;

lg::Logger LocaleLogger() { return lg::Named("|i18n|"); }

std::shared_ptr<const types::FileSet> OldLocaleResources() {
  static const std::shared_ptr<const types::FileSet> set = [] {
    std::vector<types::EmbeddedFile> files;
    for (const auto& f : i18n::EngineLocaleFiles()) {
      if (!f.path.empty()) files.push_back({f.path, f.text});
    }
    return std::make_shared<const types::FileSet>(std::move(files));
  }();
  return set;
}

void InitOldLocaleManager(const lg::Logger& log) {
  if (g_oldLocaleManager.load()) return;
  types::ManagerConfig config;
  config.Loaders.push_back(i18n::loader::NewEmbedLoaderPair(OldLocaleResources(), "zarn-embed-fs"));
  config.Logger = log;
  auto m = i18n::NewManager(&config);
  if (!m) {
    log.Errorw("Failed to NewManager for embed locales", {lg::Str("error", m.error().String())});
    return;
  }
  g_oldLocaleManager.store(*m);
}

std::shared_ptr<common::remoting::client::Client> DefaultClient() {
  try {
    return remoting::GetClientManager()->MustGetClient("default");
  } catch (...) {
    // The named clients are not set up (tools and tests): a client of the loader's own.
    return std::make_shared<common::remoting::client::Client>(std::chrono::seconds(30), nullptr);
  }
}

// Runs one refresh now and schedules the next; ends when the generation moved on.
void ScheduleRefresh(std::weak_ptr<Manager> weak, uint64_t generation) {
  stable::GoSafe(base::Background(), [weak, generation] {
    if (g_refreshGeneration.load() != generation) return;
    auto m = weak.lock();
    if (!m) return;
    if (auto st = m->UpdateResources(); !st) LocaleLogger().Errorf("Failed to UpdateResources: {}", st.error().String());
    base::GetClock().AfterFunc(kUpdateInterval, [weak, generation] { ScheduleRefresh(weak, generation); });
  }, stable::SceneSystem);
}

void InitNewLocaleManager(const lg::Logger& log) {
  if (g_newLocaleManager.load()) return;
  const std::string dir = util::GetZarnCachePath() + "/i18n";
  auto seeded = i18n::util::InitResourceDirIfEmpty(dir, *i18n::ZarnEmbedResources(), {i18n::util::WithLogger(log)});
  if (!seeded) {
    log.Errorf("Failed to InitResourceDirIfEmpty: {}", seeded.error().String());
    return;
  }
  const std::string base = BaseURL();
  i18n::updater::HTTPUpdaterConfig uc;
  uc.Name = "server updater";
  uc.RemoteConfig.URL = MetadataURL(base);
  uc.RemoteConfig.BaseURL = base;
  uc.RemoteConfig.fileFormat = std::string(types::kFormatProperties);
  uc.RemoteConfig.TimeoutSeconds = 30;
  uc.RemoteConfig.RetryCount = 3;
  uc.RemoteConfig.CacheDuration = 180;
  auto updater = i18n::updater::NewHTTPUpdater(uc, i18n::loader::NewRemoteLoaderWithClient(DefaultClient()));

  types::ManagerConfig config;
  config.Loaders.push_back(i18n::loader::NewFileLoaderPair(dir, std::string(types::kFormatProperties), "local-cache-i18n"));
  config.Updaters.push_back(updater);
  config.Logger = log;
  auto m = i18n::NewManager(&config);
  if (!m) {
    log.Errorw("Failed to NewManager for new locales", {lg::Str("error", m.error().String())});
    return;
  }
  i18n::hook::DumpConfig dc;
  dc.OutputDir = dir;
  dc.fileFormat = std::string(types::kFormatProperties);
  dc.Logger = log;
  dc.OnDumped = [](const base::Status& st) {
    std::function<void(const base::Status&)> observer;
    {
      std::lock_guard lock(g_dumpObserverMu);
      observer = g_dumpObserver;
    }
    if (observer) observer(st);
  };
  auto hook = i18n::hook::NewDumpHook(std::move(dc), *m);
  if (!hook) {
    log.Errorw("Failed to NewDumpHook", {lg::Str("error", hook.error().String())});
  } else {
    (*m)->AddUpdateHook(*hook);
  }
  g_newLocaleManager.store(*m);
  ScheduleRefresh(*m, g_refreshGeneration.load());
}

}  // namespace

std::string MapLanguage(std::string_view language) { return language.starts_with("en") ? "en_US" : "zh_CN"; }

std::string BaseURL() {
  std::string host = remoting::Settings().ResourceDownloadHost;
  while (host.ends_with("/")) host.pop_back();
  std::string origin = host.find("://") == std::string::npos ? "https://" + host : host;
  return origin + std::string(kResourcePath);
}

std::string MetadataURL(const std::string& base) {
  if (base.find("://") == std::string::npos) {
    LocaleLogger().Errorf("Failed to get i18n metadata url: {}", "base address has no scheme");
    return base + "/metadata.json";
  }
  return base.ends_with("/") ? base + "metadata.json" : base + "/metadata.json";
}

void Initialize() {
  auto log = LocaleLogger();
  {
    std::lock_guard lock(g_localeInitLock);
    InitOldLocaleManager(log);
  }
  {
    std::lock_guard lock(g_localeInitLock);
    InitNewLocaleManager(log);
  }
}

std::string Localize(const std::string& key, const std::string& language, std::span<const Arg> args) {
  const std::string lang = MapLanguage(language);
  // The refreshed catalogue wins over the engine's own one; a translator of either would look the key
  // up in that one language only, which is what these two look-ups do without making one per call.
  std::shared_ptr<Manager> from;
  types::ValuePtr value;
  if (auto fresh = g_newLocaleManager.load()) {
    if ((value = fresh->Find(lang, key))) from = std::move(fresh);
  }
  if (!value) {
    if (auto old = g_oldLocaleManager.load()) {
      if ((value = old->Find(lang, key))) from = std::move(old);
    }
  }
  if (!value) return key;
  return i18n::manager::Interpolate(value->Value, from->Variables().GetAllGlobalVariables(), args);
}

std::shared_ptr<Manager> OldManagerForTest() { return g_oldLocaleManager.load(); }
std::shared_ptr<Manager> NewManagerForTest() { return g_newLocaleManager.load(); }

void SetDumpObserverForTest(std::function<void(const base::Status&)> observer) {
  std::lock_guard lock(g_dumpObserverMu);
  g_dumpObserver = std::move(observer);
}

void ResetForTest() {
  std::lock_guard lock(g_localeInitLock);
  g_refreshGeneration.fetch_add(1);
  g_oldLocaleManager.store(nullptr);
  g_newLocaleManager.store(nullptr);
}

}  // namespace kemor::core::locale
