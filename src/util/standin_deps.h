#pragma once
// Services of neighbouring packages that have not landed yet (ask records, core/locale, core/api
// request keys); each is replaced by the real package and keeps the names and the least behaviour
// the helpers here rely on.

#include <nlohmann/json.hpp>

#include <string>

#include "base/context.h"
#include "definition/records.h"

namespace kemor::util::standin {

// --- definition (temporary: replaced by the real package) ---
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
inline const base::ContextKey<std::shared_ptr<definition::IdeConfig>> kContextKeyIdeConfig{"context_key_ideConfig"};
inline const base::ContextKey<std::string> kContextKeyIde{"ide"};

// --- core/locale (temporary: replaced by the real package) ---
// No catalogue is loaded yet, so every key answers with itself.
std::string Localize(const std::string& key, const std::string& language);

}  // namespace kemor::util::standin
