#include "core/experiment/experimental_center.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "base/strconv.h"
#include "config/log_tap.h"
#include "core/stable/stable.h"
#include "encrypt/encrypt.h"

namespace kemor::core::experiment {

using common::logging::Level;

std::string Md5Config(const std::map<std::string, std::string>& flat) {
  std::vector<std::string> parts;
  parts.reserve(flat.size());
  for (const auto& [k, v] : flat) parts.push_back(k + "=" + v);
  std::sort(parts.begin(), parts.end());
  std::string joined;
  for (const auto& p : parts) joined += p;
  return encrypt::Md5EncodeBytes(joined);
}

namespace {

// Writes the variable name into buf; returns false when it does not fit.
bool EnvName(std::string_view key, std::string_view scope, char* buf, size_t cap) {
  static constexpr std::string_view kPrefix = "TAVISH_";
  size_t need = kPrefix.size() + scope.size() + 1 + key.size() + 1;
  if (need > cap) return false;
  size_t n = 0;
  auto put = [&](char c) {
    if (c == '.') c = '_';
    buf[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  for (char c : kPrefix) buf[n++] = c;
  for (char c : scope) put(c);
  buf[n++] = '_';
  for (char c : key) put(c);
  buf[n] = '\0';
  return true;
}

// The variable's value; empty when unset.
std::string_view EnvValue(std::string_view key, std::string_view scope) {
  char buf[256];
  const char* v = nullptr;
  if (EnvName(key, scope, buf, sizeof buf)) {
    v = std::getenv(buf);
  } else {
    v = std::getenv(ExpKey2EnvKey(key, scope).c_str());
  }
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

std::string ExpKey2EnvKey(std::string_view key, std::string_view scope) {
  std::string out = "TAVISH_";
  out.append(scope);
  out.push_back('_');
  out.append(key);
  for (char& c : out) {
    if (c == '.') c = '_';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::pair<int64_t, bool> GetIntFromEnv(std::string_view key, std::string_view scope) {
  auto v = EnvValue(key, scope);
  if (v.empty()) return {0, false};
  auto p = base::ParseInt64(v);
  return p ? std::pair{*p, true} : std::pair{int64_t{0}, false};
}

std::pair<double, bool> GetDoubleFromEnv(std::string_view key, std::string_view scope) {
  auto v = EnvValue(key, scope);
  if (v.empty()) return {0, false};
  auto p = base::ParseFloat64(v);
  return p ? std::pair{*p, true} : std::pair{0.0, false};
}

std::pair<bool, bool> GetBoolFromEnv(std::string_view key, std::string_view scope) {
  auto v = EnvValue(key, scope);
  if (v.empty()) return {false, false};
  auto p = base::ParseBool(v);
  return p ? std::pair{*p, true} : std::pair{false, false};
}

std::pair<std::string, bool> GetStringFromEnv(std::string_view key, std::string_view scope) {
  auto v = EnvValue(key, scope);
  if (v.empty()) return {std::string(), false};
  return {std::string(v), true};
}

namespace {
std::atomic<uint64_t> g_next_center_id{1};

struct ThreadSnapshot {
  uint64_t center = 0;
  uint64_t version = 0;
  std::shared_ptr<const Configs> configs;
};
thread_local ThreadSnapshot t_snapshot;
}  // namespace

ExperimentalCenter::ExperimentalCenter()
    : id_(g_next_center_id.fetch_add(1)), configs_(std::make_shared<const Configs>()) {}

std::shared_ptr<const Configs> ExperimentalCenter::Snapshot() const {
  std::shared_lock lock(mu_);
  return configs_;
}

template <class Fn>
bool ExperimentalCenter::WithValue(std::string_view key, std::string_view scope, Fn&& fn) const {
  ThreadSnapshot& snap = t_snapshot;
  uint64_t v = version_.load(std::memory_order_acquire);
  if (snap.center != id_ || snap.version != v || !snap.configs) {
    std::shared_lock lock(mu_);
    snap.configs = configs_;
    snap.version = version_.load(std::memory_order_relaxed);
    snap.center = id_;
  }
  const Configs& configs = *snap.configs;
  auto s = configs.find(scope);
  if (s == configs.end()) return false;
  auto k = s->second.find(key);
  if (k == s->second.end()) return false;
  fn(k->second);
  return true;
}

// One registered callback and the updates it has yet to see. One task at a time drains the queue, so a
// slow callback never sees a later update before an earlier one; the task holds its own copy of the
// callback while it runs.
struct ExperimentalCenter::Listener : std::enable_shared_from_this<Listener> {
  using Update = std::pair<std::shared_ptr<const Configs>, std::shared_ptr<const Configs>>;
  UpdateCallback cb;
  std::mutex mu;
  std::deque<Update> pending;
  bool draining = false;

  void Deliver(std::shared_ptr<const Configs> before, std::shared_ptr<const Configs> after) {
    {
      std::lock_guard lock(mu);
      pending.emplace_back(std::move(before), std::move(after));
      if (draining) return;
      draining = true;
    }
    core::stable::GoSafe(base::Background(), [self = shared_from_this(), fn = cb] { self->Drain(fn); },
                         "experiment_callback");
  }

  void Drain(const UpdateCallback& fn) {
    for (;;) {
      Update u;
      {
        std::lock_guard lock(mu);
        if (pending.empty()) {
          draining = false;
          return;
        }
        u = std::move(pending.front());
        pending.pop_front();
      }
      try {
        fn(*u.first, *u.second);
      } catch (const std::exception& e) {
        config::LogAt(Level::Warn, "callback panic: {}", e.what());
      } catch (...) {
        config::LogAt(Level::Warn, "callback panic: {}", "unknown");
      }
    }
  }
};

bool ExperimentalCenter::UpdateAll(const std::map<std::string, std::string>& flat) {
  std::string digest = Md5Config(flat);
  std::unique_lock lock(mu_);
  if (!md5_.empty() && md5_ == digest) {
    config::LogAt(Level::Debug, "abFeatures is same, no need update.");
    return false;
  }
  md5_ = digest;
  auto oldFlags = configs_;
  Configs next;
  for (const auto& [full, value] : flat) {
    auto dot = full.find('.');
    if (dot == std::string::npos) continue;   // illegal key
    if (dot + 1 == full.size()) continue;     // key is nil
    std::string scope = full.substr(0, dot);
    std::string key = full.substr(dot + 1);
    next[scope][key] = ConfigItem{scope, key, value};
  }
  auto newFlags = std::make_shared<const Configs>(std::move(next));
  configs_ = newFlags;
  version_.fetch_add(1, std::memory_order_release);

  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::shared_lock cl(callbackMu_);
    listeners = callbacks_;
  }
  // Still under mu_, so each listener's queue gets the updates in the order they were applied.
  std::shared_ptr<const Configs> before = std::move(oldFlags);
  for (auto& l : listeners) l->Deliver(before, newFlags);
  return true;
}

void ExperimentalCenter::RegisterCallback(UpdateCallback cb) {
  if (!cb) return;
  auto l = std::make_shared<Listener>();
  l->cb = std::move(cb);
  std::unique_lock lock(callbackMu_);
  callbacks_.push_back(std::move(l));
}

std::string ExperimentalCenter::Md5() const {
  std::shared_lock lock(mu_);
  return md5_;
}

int64_t ExperimentalCenter::GetIntConfigValue(std::string_view key, std::string_view scope, int64_t def) const {
  int64_t out = def;
  WithValue(key, scope, [&](const ConfigItem& item) {
    if (auto v = base::ParseInt64(item.Value)) {
      out = *v;
    } else {
      config::LogAt(Level::Warn, "illegal config key: {}, val: {}", item.Key, item.Value);
    }
  });
  return out;
}

double ExperimentalCenter::GetDoubleConfigValue(std::string_view key, std::string_view scope, double def) const {
  double out = def;
  WithValue(key, scope, [&](const ConfigItem& item) {
    if (auto v = base::ParseFloat64(item.Value)) {
      out = *v;
    } else {
      config::LogAt(Level::Warn, "illegal config key: {}, value: {}", item.Key, item.Value);
    }
  });
  return out;
}

bool ExperimentalCenter::GetBoolConfigValue(std::string_view key, std::string_view scope, bool def) const {
  bool out = def;
  WithValue(key, scope, [&](const ConfigItem& item) {
    if (auto v = base::ParseBool(item.Value)) {
      out = *v;
    } else {
      config::LogAt(Level::Warn, "illegal config key: {}, val: {}", item.Key, item.Value);
    }
  });
  return out;
}

std::string ExperimentalCenter::GetStringConfigValue(std::string_view key, std::string_view scope,
                                                     std::string_view def) const {
  std::string out(def);
  WithValue(key, scope, [&](const ConfigItem& item) { out = item.Value; });
  return out;
}

int64_t ExperimentalCenter::GetIntConfigWithEnv(std::string_view key, std::string_view scope, int64_t def) const {
  if (auto [v, ok] = GetIntFromEnv(key, scope); ok) return v;
  return GetIntConfigValue(key, scope, def);
}

double ExperimentalCenter::GetDoubleConfigWithEnv(std::string_view key, std::string_view scope, double def) const {
  if (auto [v, ok] = GetDoubleFromEnv(key, scope); ok) return v;
  return GetDoubleConfigValue(key, scope, def);
}

bool ExperimentalCenter::GetBoolConfigWithEnv(std::string_view key, std::string_view scope, bool def) const {
  if (auto [v, ok] = GetBoolFromEnv(key, scope); ok) return v;
  return GetBoolConfigValue(key, scope, def);
}

std::string ExperimentalCenter::GetStringConfigWithEnv(std::string_view key, std::string_view scope,
                                                       std::string_view def) const {
  if (auto [v, ok] = GetStringFromEnv(key, scope); ok) return v;
  return GetStringConfigValue(key, scope, def);
}

std::map<std::string, std::string> ExperimentalCenter::GetStringMapConfigWithEnv(
    std::string_view key, std::string_view scope, const std::map<std::string, std::string>& def) const {
  std::string text = GetStringConfigWithEnv(key, scope, "");
  if (text.empty()) return def;
  auto trim = [](std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return std::string();
    auto e = s.find_last_not_of(" \t\r\n\v\f");
    return std::string(s.substr(b, e - b + 1));
  };
  std::map<std::string, std::string> out;
  std::string_view rest = text;
  while (true) {
    auto comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    auto c1 = piece.find(':');
    if (c1 != std::string_view::npos && piece.find(':', c1 + 1) == std::string_view::npos) {
      out[trim(piece.substr(0, c1))] = trim(piece.substr(c1 + 1));
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return out;
}

std::map<std::string, std::string> ExperimentalCenter::GetExperimentConfigs(std::string_view scope) const {
  std::map<std::string, std::string> out;
  auto configs = Snapshot();
  auto copyScope = [&](std::string_view s) {
    if (auto it = configs->find(s); it != configs->end()) {
      for (const auto& [k, item] : it->second) out[k] = item.Value;
    }
  };
  if (scope == ScopeClient || scope == ScopeCommon) {
    copyScope(scope);
  } else if (scope == ScopeVscode || scope == ScopeJetbrains || scope == ScopeKemor) {
    copyScope(ScopeCommon);
    copyScope(scope);
  }
  return out;
}

base::Result<std::string> GetExperimentTypeByIdeConfig(const IdeConfig& ide) {
  if (ide.ideSeries.empty()) return base::Fail(std::string("IdeSeries is null. "));
  std::string lower = ide.ideSeries;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("jetbrains") != std::string::npos) return std::string(ScopeJetbrains);
  if (lower.find("vscode") != std::string::npos) return std::string(ScopeVscode);
  if (lower.find("kemor") != std::string::npos) return std::string(ScopeKemor);
  return base::Fail("unknown IdeSeries. " + ide.ideSeries);
}

std::optional<std::map<std::string, std::string>> ExperimentalCenter::GetExperimentConfigsByIdeConfig(
    const IdeConfig& ide) const {
  auto scope = GetExperimentTypeByIdeConfig(ide);
  if (!scope) return std::nullopt;
  return GetExperimentConfigs(*scope);
}

ExperimentalCenter& ConfigService() {
  static ExperimentalCenter center;
  return center;
}

}  // namespace kemor::core::experiment
