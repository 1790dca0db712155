#pragma once
// temporary: replaced by the real package.
// One model of the server's model list, as far as request building reads it.

#include <nlohmann/json.hpp>

#include <string>

namespace kemor::agent {

struct ModelConfig {
  std::string Key;     // empty: no model headers
  std::string Model;
  std::string Source;
};

inline void to_json(nlohmann::ordered_json& j, const ModelConfig& m) {
  j = nlohmann::ordered_json::object();
  if (!m.Key.empty()) j["key"] = m.Key;
  if (!m.Model.empty()) j["model"] = m.Model;
  if (!m.Source.empty()) j["source"] = m.Source;
}

template <class J>
inline void from_json(const J& j, ModelConfig& m) {
  if (!j.is_object()) return;
  if (auto it = j.find("key"); it != j.end() && it->is_string()) m.Key = it->template get<std::string>();
  if (auto it = j.find("model"); it != j.end() && it->is_string()) m.Model = it->template get<std::string>();
  if (auto it = j.find("source"); it != j.end() && it->is_string()) m.Source = it->template get<std::string>();
}

}  // namespace kemor::agent
