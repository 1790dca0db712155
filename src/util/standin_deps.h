#pragma once
// Services of neighbouring packages that have not landed yet.
// temporary: replaced by the real package (global, definition, core/experiment, core/locale,
// core/api request keys). Each keeps the names and the least behaviour the helpers here rely on.

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"

namespace kemor::util::standin {

// --- global (temporary: replaced by the real package) ---
// The engine's work folder; empty until a command sets it at start.
inline std::string WorkDir;
// The build form; "plugin" selects the plugin form.
inline std::string BuildFormType;
// On when the engine runs in debug mode.
inline std::atomic<bool> DebugMode{false};

// --- definition (temporary: replaced by the real package) ---
struct WorkspaceFolder {
  std::string URI;
  std::string Name;
};
struct WorkspaceInfo {
  std::vector<WorkspaceFolder> WorkspaceFolders;
};
struct IdeConfig {
  std::string IdePlatform;
  std::string IdeSeries;
  std::string IdeVersion;
  std::string PluginVersion;
  std::string PluginPublisher;
  std::string PluginName;
  std::string AppRoot;
};
struct AskParams {
  std::string Mode;
  nlohmann::json Extra = nlohmann::json::object();
};
struct RemoteChatAsk {
  nlohmann::json ChatContext;
};
struct ChatAskFeature {
  std::string Id;
  std::string Name;
  std::string Type;
  nlohmann::json Extra;
};
inline void from_json(const nlohmann::json& j, ChatAskFeature& f) {
  if (auto it = j.find("id"); it != j.end() && it->is_string()) f.Id = it->get<std::string>();
  if (auto it = j.find("name"); it != j.end() && it->is_string()) f.Name = it->get<std::string>();
  if (auto it = j.find("type"); it != j.end() && it->is_string()) f.Type = it->get<std::string>();
  if (auto it = j.find("extra"); it != j.end()) f.Extra = *it;
}

// --- core/api request context keys (temporary: replaced by the real package) ---
inline const base::ContextKey<WorkspaceInfo> kContextKeyWorkspace{"context_key_workspace"};
inline const base::ContextKey<std::shared_ptr<IdeConfig>> kContextKeyIdeConfig{"context_key_ideConfig"};
inline const base::ContextKey<std::string> kContextKeyIde{"ide"};

// --- core/experiment (temporary: replaced by the real package) ---
// ExpKey2EnvKey("a.b", "client") -> "TAVISH_CLIENT_A_B".
std::string ExpKey2EnvKey(const std::string& key, const std::string& scope);

class ExperimentalCenter {
 public:
  int64_t GetIntConfigValue(const std::string& key, const std::string& scope, int64_t def) const;
  std::string GetStringConfigWithEnv(const std::string& key, const std::string& scope, const std::string& def) const;
  bool GetBoolConfigWithEnv(const std::string& key, const std::string& scope, bool def) const;
  // Stores a flag value (the real centre fills these from the remote service).
  void Set(const std::string& key, const std::string& scope, std::string value);
  void Clear();

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::map<std::string, std::string>> scopes_;
};

// The process-wide flag centre.
ExperimentalCenter& ConfigService();

// --- core/locale (temporary: replaced by the real package) ---
// No catalogue is loaded yet, so every key answers with itself.
std::string Localize(const std::string& key, const std::string& language);

}  // namespace kemor::util::standin
