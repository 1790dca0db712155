#pragma once
// The feature-flag centre: flags by scope and dotted key, filed from the flat map that the service
// sends, read at the moment of use through typed getters with a default written at the call site.
// Some getters let an environment variable TAVISH_<SCOPE>_<KEY> override the stored flag.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "definition/records.h"

namespace kemor::core::experiment {

inline constexpr std::string_view ScopeClient = "client";
inline constexpr std::string_view ScopeCommon = "common";
inline constexpr std::string_view ScopeVscode = "vscode";
inline constexpr std::string_view ScopeJetbrains = "jetbrains";
inline constexpr std::string_view ScopeKemor = "kemor";

struct ConfigItem {
  std::string Scope;
  std::string Key;
  std::string Value;
  bool operator==(const ConfigItem&) const = default;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using ScopeConfigs = std::unordered_map<std::string, ConfigItem, StringHash, std::equal_to<>>;
using Configs = std::unordered_map<std::string, ScopeConfigs, StringHash, std::equal_to<>>;

// Called with the flags before and after one update. All callbacks of an update share the same two
// copies; they read them and must not change them. A callback runs off the updating thread and sees the
// updates one at a time, in the order they were applied.
using UpdateCallback = std::function<void(const Configs& oldFlags, const Configs& newFlags)>;

using IdeConfig = definition::IdeConfig;

class ExperimentalCenter {
 public:
  ExperimentalCenter();
  ExperimentalCenter(const ExperimentalCenter&) = delete;
  ExperimentalCenter& operator=(const ExperimentalCenter&) = delete;

  // Replaces the flags with those of the flat map ("scope.key" -> value). False when the map has the
  // same entries as the last one applied.
  bool UpdateAll(const std::map<std::string, std::string>& flat);
  void RegisterCallback(UpdateCallback cb);

  int64_t GetIntConfigValue(std::string_view key, std::string_view scope, int64_t def) const;
  double GetDoubleConfigValue(std::string_view key, std::string_view scope, double def) const;
  bool GetBoolConfigValue(std::string_view key, std::string_view scope, bool def) const;
  std::string GetStringConfigValue(std::string_view key, std::string_view scope, std::string_view def) const;

  int64_t GetIntConfigWithEnv(std::string_view key, std::string_view scope, int64_t def) const;
  double GetDoubleConfigWithEnv(std::string_view key, std::string_view scope, double def) const;
  bool GetBoolConfigWithEnv(std::string_view key, std::string_view scope, bool def) const;
  std::string GetStringConfigWithEnv(std::string_view key, std::string_view scope, std::string_view def) const;
  std::map<std::string, std::string> GetStringMapConfigWithEnv(std::string_view key, std::string_view scope,
                                                               const std::map<std::string, std::string>& def) const;

  // Merged flags of a scope: an editor series lays its flags over "common".
  std::map<std::string, std::string> GetExperimentConfigs(std::string_view scope) const;
  std::optional<std::map<std::string, std::string>> GetExperimentConfigsByIdeConfig(const IdeConfig& ide) const;

  // Digest of the last map applied; empty before the first.
  std::string Md5() const;

 private:
  // Runs fn on the stored value; false when scope or key is missing.
  template <class Fn>
  bool WithValue(std::string_view key, std::string_view scope, Fn&& fn) const;
  // The flags in force. Readers keep a per-thread copy of the pointer and refresh it only when the
  // version moved, so hot reads touch no shared counter.
  std::shared_ptr<const Configs> Snapshot() const;

  const uint64_t id_;
  std::atomic<uint64_t> version_{0};
  mutable std::shared_mutex mu_;
  std::shared_ptr<const Configs> configs_;
  std::string md5_;
  struct Listener;
  mutable std::shared_mutex callbackMu_;
  std::vector<std::shared_ptr<Listener>> callbacks_;
};

// The engine's one feature-flag centre.
ExperimentalCenter& ConfigService();

// Environment readers: a value and whether the variable gave a valid one.
std::string ExpKey2EnvKey(std::string_view key, std::string_view scope);
std::pair<int64_t, bool> GetIntFromEnv(std::string_view key, std::string_view scope);
std::pair<double, bool> GetDoubleFromEnv(std::string_view key, std::string_view scope);
std::pair<bool, bool> GetBoolFromEnv(std::string_view key, std::string_view scope);
std::pair<std::string, bool> GetStringFromEnv(std::string_view key, std::string_view scope);

// The editor series scope of an editor identity.
base::Result<std::string> GetExperimentTypeByIdeConfig(const IdeConfig& ide);

// Lower-case hexadecimal MD5 of the sorted "key=value" texts of a map.
std::string Md5Config(const std::map<std::string, std::string>& flat);

}  // namespace kemor::core::experiment
