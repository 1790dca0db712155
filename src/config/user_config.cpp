#include "config/user_config.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "config/file_io.h"
#include "util/atomic_file.h"
#include "config/log_tap.h"
#include "core/stable/stable.h"
#include "config/timezone.h"
#include "global/global.h"
#include "util/record_io.h"
#include "util/sysinfo.h"

namespace kemor::config {

using common::logging::Level;

namespace {

bool IsKey(const std::string& key) {
  const auto& keys = ConfigKeys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The value of a settings key (one of ConfigKeys()).
Json FieldValue(const Config& c, const std::string& key) { return Json(ConfigToJson(c).at(key)); }

// A value fits a key when it has the JSON type of the key's values.
bool TypeFits(const std::string& key, const Json& v) { return FieldValue(Config{}, key).type() == v.type(); }

void SetField(Config& c, const std::string& key, const Json& v) { from_json(nlohmann::ordered_json{{key, v}}, c); }

size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string FirstCodePoints(const std::string& s, size_t count) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == count) return s.substr(0, i);
      ++n;
    }
  }
  return s;
}

Json MaskedValue(const std::string& key, const Json& v) {
  if ((key == "httpProxy" || key == "endpoint") && v.is_string()) return Json(MaskSensitive(v.get<std::string>()));
  return v;
}

base::Status EnumValidator(const Json& v, const char* name, const char* a, const char* b) {
  if (!v.is_string()) return base::Failf("{} must be string", name);
  auto s = v.get<std::string>();
  if (s != a && s != b) return base::Failf("{} must be '{}' or '{}'", name, a, b);
  return base::Ok();
}

}  // namespace

KEMOR_RECORD_JSON_FILE(Config, "settings must be a JSON object")

const std::vector<std::string>& ConfigKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    const nlohmann::ordered_json all = ConfigToJson(Config{});
    for (auto it = all.begin(); it != all.end(); ++it) k.push_back(it.key());
    return k;
  }();
  return keys;
}

Config NewDefaultConfig() {
  Config c;
  c.ProxyMode = "system";
  c.CommandDenyList = kDefaultCommandDenyList;
  c.McpAutoRun = "disable";
  c.TerminalRunMode = "askEveryTime";
  c.WebToolsExecutionMode = "enabledAskEveryTime";
  c.AskModeUseTools = "true";
  c.EditFileTool = "false";
  std::string lang = util::GetSystemLanguage();
  LogAt(Level::Info, "System language: {}", lang);
  c.PreferredLanguage = lang.empty() ? "en" : util::MapSystemLanguageToSupported(lang);
  if (c.PreferredLanguage.empty()) c.PreferredLanguage = "en";
  c.EnableAutoMemory = true;
  c.PlanModeRunConfig = "askEveryTime";
  c.BrowserRunMode = "disabled";
  c.BrowserToolsRunMode = "enabledAskEveryTime";
  return c;
}

nlohmann::ordered_json ConfigToJson(const Config& c) { return nlohmann::ordered_json(c); }

base::Status ConfigFromJson(const Json& j, Config& into) {
  Config out = into;
  // Sorted keys: of two keys that differ only in letter case, the first in sorted order is read.
  KEMOR_TRY(DecodeRecord(nlohmann::ordered_json(j), out));
  into = std::move(out);
  return base::Ok();
}

const ValidatorTable& Validators() {
  static const ValidatorTable table = {
      {"proxy_mode", [](const Json& v) { return EnumValidator(v, "proxy_mode", "system", "manual"); }},
      {"mcp_auto_run", [](const Json& v) { return EnumValidator(v, "mcp_auto_run", "enable", "disable"); }},
      {"quest_mode_enable", [](const Json& v) { return EnumValidator(v, "quest_mode_enable", "enable", "disable"); }},
      {"enable_auto_memory",
       [](const Json& v) -> base::Status {
         if (!v.is_boolean()) return base::Fail(std::string("enable_auto_memory must be boolean"));
         return base::Ok();
       }},
  };
  return table;
}

std::string MaskSensitive(const std::string& value) {
  size_t n = CodePoints(value);
  auto last = [&](size_t k) {
    std::string tail = value;
    size_t drop = n - k;
    return tail.substr(FirstCodePoints(value, drop).size());
  };
  if (n > 20) return FirstCodePoints(value, 10) + "***" + last(7);
  if (n > 10) return FirstCodePoints(value, 3) + "***" + last(3);
  return value;
}

std::string FormatLogValue(const Json& v) {
  if (v.is_null()) return "<nil>";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    size_t n = CodePoints(s);
    if (n <= 50) return "\"" + s + "\"";
    return fmt::format("\"{}...\" (length: {})", FirstCodePoints(s, 20), n);
  }
  if (v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); })) {
    if (v.empty()) return "[]";
    if (v.size() > 3) {
      return fmt::format("[{}, {}, {}, ... ({} items)]", v[0].get<std::string>(), v[1].get<std::string>(),
                         v[2].get<std::string>(), v.size());
    }
  }
  if (v.is_object() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); })) {
    if (v.empty()) return "{}";
    if (v.size() > 3) return fmt::format("{{...}} ({} keys)", v.size());
  }
  return v.dump();
}

std::string MaskedConfigText(const Config& c) {
  Config m = c;
  m.HttpProxy = MaskSensitive(m.HttpProxy);
  m.Endpoint = MaskSensitive(m.Endpoint);
  return ConfigToJson(m).dump();
}

// --- SerialNotifier ---

void SerialNotifier::Post(std::function<void()> job) {
  bool start = false;
  {
    std::lock_guard lock(st_->mu);
    st_->jobs.push_back(std::move(job));
    if (!st_->running) {
      st_->running = true;
      start = true;
    }
  }
  if (start) core::stable::GoSafe(base::Background(), [st = st_] { Drain(st); }, "config_notify");
}

void SerialNotifier::Drain(std::shared_ptr<State> st) {
  while (true) {
    std::function<void()> job;
    {
      std::lock_guard lock(st->mu);
      if (st->jobs.empty()) {
        st->running = false;
        return;
      }
      job = std::move(st->jobs.front());
      st->jobs.pop_front();
    }
    job();  // jobs catch their own failures
  }
}

// --- UserConfigManager ---

UserConfigManager::UserConfigManager(std::string path, ValidatorTable validators)
    : validators_(std::move(validators)), path_(std::move(path)) {}

Config UserConfigManager::GetConfig() const {
  std::shared_lock lock(mu_);
  return config_;
}

std::optional<Json> UserConfigManager::Get(const std::string& key) const {
  if (!IsKey(key)) return std::nullopt;
  std::shared_lock lock(mu_);
  return FieldValue(config_, key);
}

base::Status UserConfigManager::SaveLocked() const {
  if (path_.empty()) return base::Fail(std::string("config path is not set"));
  std::string text;
  try {
    text = ConfigToJson(config_).dump(2);
  } catch (const std::exception& e) {
    return base::Failf("failed to marshal config: {}", e.what());
  }
  if (auto st = util::WriteFileAtomic(path_, text, 0600); !st) {
    return base::Fail(st.error().Wrap("failed to write config file"));
  }
  LogAt(Level::Debug, "Config auto-saved to: {}", path_);
  return base::Ok();
}

base::Status UserConfigManager::LoadFromFile() {
  auto data = ReadWholeFile(path_);
  if (!data) return base::Fail(data.error());
  Json j = Json::parse(*data, nullptr, false);
  if (j.is_discarded()) return base::Failf("invalid JSON in {}", path_);
  if (!j.is_object()) return base::Failf("settings in {} are not a JSON object", path_);
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto v = validators_.find(it.key());
    if (v == validators_.end()) continue;
    if (auto st = v->second(it.value()); !st) {
      return base::Failf("validation failed for '{}': {}", it.key(), st.error().String());
    }
  }
  Config next = NewDefaultConfig();
  KEMOR_TRY(ConfigFromJson(j, next));
  std::unique_lock lock(mu_);
  Config old = config_;
  config_ = next;
  LogAt(Level::Info, "Config loaded from file: {}", path_);
  LogAt(Level::Info, "Config loaded. Old config: {}", MaskedConfigText(old));
  LogAt(Level::Info, "Config loaded. New config: {}", MaskedConfigText(next));
  std::vector<ConfigChangeEvent> changes;
  for (const auto& key : ConfigKeys()) {
    Json o = FieldValue(old, key), n = FieldValue(next, key);
    if (o != n) changes.push_back({key, o, n});
  }
  if (!changes.empty()) NotifyLocked(changes);
  return base::Ok();
}

void UserConfigManager::NotifyLocked(const std::vector<ConfigChangeEvent>& changes) {
  // One job per changed key, in order, then one job for the callbacks: all run on one serial task.
  for (const auto& ev : changes) {
    std::vector<ListenerRegistration> regs;
    {
      std::shared_lock lock(listenerMu_);
      for (const auto& r : listeners_) {
        if (std::find(r.Keys.begin(), r.Keys.end(), ev.Key) != r.Keys.end()) regs.push_back(r);
      }
    }
    if (regs.empty()) continue;
    notifier_.Post([regs = std::move(regs), ev] {
      for (const auto& r : regs) {
        try {
          if (auto st = r.Listener->OnConfigChanged(ev); !st) {
            LogAt(Level::Error, "Config listener {} returned error: {}", r.ID, st.error().String());
          }
        } catch (const std::exception& e) {
          LogAt(Level::Error, "Config listener {} panicked: {}", r.ID, e.what());
        } catch (...) {
          LogAt(Level::Error, "Config listener {} panicked: {}", r.ID, "unknown");
        }
      }
    });
  }
  std::vector<CallbackRegistration> cbs;
  {
    std::shared_lock lock(callbackMu_);
    cbs = callbacks_;
  }
  if (cbs.empty()) return;
  notifier_.Post([cbs = std::move(cbs)] {
    for (const auto& c : cbs) {
      try {
        if (auto st = c.Callback(); !st) {
          LogAt(Level::Error, "Config update callback {} returned error: {}", c.ID, st.error().String());
        }
      } catch (const std::exception& e) {
        LogAt(Level::Error, "Config update callback {} panicked: {}", c.ID, e.what());
      } catch (...) {
        LogAt(Level::Error, "Config update callback {} panicked: {}", c.ID, "unknown");
      }
    }
  });
}

base::Status UserConfigManager::BatchUpdate(const nlohmann::ordered_json& updates, base::Status* saved) {
  std::vector<std::pair<std::string, Json>> list;
  if (updates.is_object()) {
    for (auto it = updates.begin(); it != updates.end(); ++it) list.emplace_back(it.key(), Json(it.value()));
  }
  return BatchUpdate(list, saved);
}

base::Status UserConfigManager::BatchUpdate(const std::vector<std::pair<std::string, Json>>& input, base::Status* saved) {
  // A key given twice keeps its first place and its last value.
  std::vector<std::pair<std::string, Json>> updates;
  for (const auto& [k, v] : input) {
    auto it = std::find_if(updates.begin(), updates.end(), [&](const auto& p) { return p.first == k; });
    if (it != updates.end()) {
      it->second = v;
    } else {
      updates.emplace_back(k, v);
    }
  }
  // Everything is checked before anything is applied.
  for (const auto& [key, value] : updates) {
    if (auto v = validators_.find(key); v != validators_.end()) {
      if (auto st = v->second(value); !st) {
        return base::Failf("validation failed for '{}': {}", key, st.error().String());
      }
    }
  }
  for (const auto& [key, value] : updates) {
    if (!IsKey(key)) return base::Fail("cannot set field: " + key);
    if (!TypeFits(key, value)) return base::Fail("type mismatch for field " + key);
  }

  std::unique_lock lock(mu_);
  std::vector<ConfigChangeEvent> changes;
  for (size_t i = 0; i < updates.size(); ++i) {
    Json old = FieldValue(config_, updates[i].first);
    if (old != updates[i].second) changes.push_back({updates[i].first, old, updates[i].second});
  }
  if (changes.empty()) {
    LogAt(Level::Debug, "Config batch update skipped: no actual changes detected");
    return base::Ok();
  }
  for (const auto& ch : changes) {
    SetField(config_, ch.Key, ch.NewValue);
    LogAt(Level::Info, "Config batch updated: {} = {} -> {}", ch.Key, FormatLogValue(MaskedValue(ch.Key, ch.OldValue)),
          FormatLogValue(MaskedValue(ch.Key, ch.NewValue)));
  }
  auto st = SaveLocked();
  if (!st) LogAt(Level::Error, "Failed to auto-save config after batch update: {}", st.error().String());
  if (saved) *saved = path_.empty() ? base::Ok() : st;  // a memory store has no file to keep
  NotifyLocked(changes);
  return base::Ok();
}

base::Status UserConfigManager::Update(const std::string& key, const Json& value, base::Status* saved) {
  auto old = Get(key);
  if (!old) LogAt(Level::Warn, "Attempting to update non-existent config key: {}", key);
  KEMOR_TRY(BatchUpdate(std::vector<std::pair<std::string, Json>>{{key, value}}, saved));
  LogAt(Level::Info, "Config updated: {} = {} -> {}", key, FormatLogValue(MaskedValue(key, old.value_or(Json()))),
        FormatLogValue(MaskedValue(key, value)));
  return base::Ok();
}

base::Status UserConfigManager::RegisterListener(const std::string& id, const std::vector<std::string>& keys,
                                                 std::shared_ptr<ConfigListener> listener) {
  if (id.empty()) return base::Fail(std::string("listener id cannot be empty"));
  if (!listener) return base::Fail(std::string("listener cannot be nil"));
  if (keys.empty()) return base::Fail(std::string("listener keys cannot be empty, must specify at least one key to listen"));
  std::unique_lock lock(listenerMu_);
  for (const auto& r : listeners_) {
    if (r.ID == id) return base::Fail("listener with id '" + id + "' already exists");
  }
  listeners_.push_back({id, keys, std::move(listener)});
  std::string list;
  for (const auto& k : keys) list += (list.empty() ? "" : " ") + k;
  LogAt(Level::Info, "Config listener registered: {} (listening to keys: [{}])", id, list);
  return base::Ok();
}

base::Status UserConfigManager::RegisterCallback(const std::string& id, UpdateCallback callback) {
  if (id.empty()) return base::Fail(std::string("callback id cannot be empty"));
  if (!callback) return base::Fail(std::string("callback cannot be nil"));
  std::unique_lock lock(callbackMu_);
  for (const auto& c : callbacks_) {
    if (c.ID == id) return base::Fail("callback with id '" + id + "' already exists");
  }
  callbacks_.push_back({id, std::move(callback)});
  LogAt(Level::Info, "Config update callback registered: {}", id);
  return base::Ok();
}

namespace {
std::string MarkerPath(const std::string& settingsPath) {
  return (std::filesystem::path(settingsPath).parent_path() / ".language_corrected").string();
}

base::Status WriteMarker(const std::string& settingsPath) {
  std::ofstream out(MarkerPath(settingsPath), std::ios::trunc);
  if (!out) return base::Fail(std::string("failed to create language correction marker: cannot open file"));
  out << "Language correction completed at: " << FormatRegionTime(base::Now()) << "\n";
  return base::Ok();
}
}  // namespace

base::Status UserConfigManager::CorrectLanguage() {
  if (!std::filesystem::exists(path_)) {
    LogAt(Level::Debug, "Config file does not exist, skipping language correction");
    return base::Ok();
  }
  if (std::filesystem::exists(MarkerPath(path_))) {
    LogAt(Level::Debug, "Language correction already performed, skipping");
    return base::Ok();
  }
  std::string sys = util::GetSystemLanguage();
  if (sys.empty()) {
    LogAt(Level::Warn, "Failed to get system language, skipping correction");
    return WriteMarker(path_);
  }
  LogAt(Level::Info, "Correction language: {}", sys);
  std::string mapped = util::MapSystemLanguageToSupported(sys);
  std::string current;
  {
    std::unique_lock lock(mu_);
    current = config_.PreferredLanguage;
    if (mapped == current) {
      LogAt(Level::Info, "Language already matches system language ({}), skipping correction", mapped);
    } else {
      LogAt(Level::Info, "Correcting language setting: system language = {}, mapped = {}", sys, mapped);
      config_.PreferredLanguage = mapped;
      if (auto st = SaveLocked(); !st) return base::Fail(st.error().Wrap("failed to save corrected config"));
      LogAt(Level::Info, "Language correction completed: {} -> {}", current, mapped);
    }
  }
  if (auto st = WriteMarker(path_); !st) LogAt(Level::Warn, "Failed to mark language correction: {}", st.error().String());
  return base::Ok();
}

base::Result<std::shared_ptr<UserConfigManager>> NewUserConfigManager(const std::string& path,
                                                                       ValidatorTable validators) {
  auto store = std::shared_ptr<UserConfigManager>(new UserConfigManager(path, std::move(validators)));
  bool plugin = global::IsBuildForPlugin();
  if (std::filesystem::exists(path)) {
    store->fileExisted_ = true;
    if (auto st = store->LoadFromFile(); !st) {
      LogAt(Level::Warn, "failed to load config from {}: {}", path, st.error().String());
      {
        std::unique_lock lock(store->mu_);
        store->config_ = NewDefaultConfig();
      }
      if (!st.error().Is(ErrFileNotFound)) {
        // The unreadable file is kept aside; the defaults take its place.
        if (auto moved = MoveAsideAsBackup(path); moved) {
          store->backupPath_ = *moved;
          LogAt(Level::Warn, "unreadable settings file kept as {}; using default settings", *moved);
        } else {
          LogAt(Level::Error, "failed to keep unreadable settings file {}: {}", path, moved.error().String());
          return store;  // never overwrite a file we could not keep
        }
      }
      std::unique_lock lock(store->mu_);
      if (auto s = store->SaveLocked(); !s) {
        LogAt(Level::Warn, "failed to save default config file {}: {}", path, s.error().String());
      }
    }
    if (plugin) {
      if (auto st = store->CorrectLanguage(); !st) {
        LogAt(Level::Warn, "Failed to correct language setting: {}", st.error().String());
      }
    }
    return store;
  }
  {
    std::unique_lock lock(store->mu_);
    store->config_ = NewDefaultConfig();
  }
  if (plugin) {
    if (auto st = WriteMarker(path); !st) LogAt(Level::Warn, "Failed to mark language correction: {}", st.error().String());
  }
  std::unique_lock lock(store->mu_);
  if (auto st = store->SaveLocked(); !st) {
    return base::Fail(st.error().Wrap(fmt::format("failed to create default config file {}", path)));
  }
  return store;
}

std::shared_ptr<UserConfigManager> NewMemoryUserConfigManager(ValidatorTable validators) {
  auto store = std::shared_ptr<UserConfigManager>(new UserConfigManager("", std::move(validators)));
  store->config_ = NewDefaultConfig();
  return store;
}

namespace {
std::mutex g_user_config_mu;
std::shared_ptr<UserConfigManager> g_user_config;
}  // namespace

std::shared_ptr<UserConfigManager> UserConfig() {
  std::lock_guard lock(g_user_config_mu);
  return g_user_config;
}

void SetUserConfig(std::shared_ptr<UserConfigManager> store) {
  std::lock_guard lock(g_user_config_mu);
  g_user_config = std::move(store);
}

}  // namespace kemor::config
