#pragma once
// Services of neighbouring packages that have not landed yet (global, definition, core/locale,
// core/api request keys); each is replaced by the real package and keeps the names and the least
// behaviour the helpers here rely on.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/context.h"

namespace kemor::util::standin {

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

// --- core/locale (temporary: replaced by the real package) ---
// No catalogue is loaded yet, so every key answers with itself.
std::string Localize(const std::string& key, const std::string& language);

}  // namespace kemor::util::standin
