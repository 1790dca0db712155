#include "extension/rule/rule.h"

#include <nlohmann/json.hpp>

namespace kemor::extension::rule {

namespace {

using Json = nlohmann::ordered_json;
using Rules = std::vector<::kemor::prompt::ProjectRulePtr>;

Json RulesToJson(const Rules& rules) {
  Json out = Json::array();
  for (const auto& r : rules) {
    if (!r) continue;
    Json j = *r;
    j["content"] = r->Content;
    out.push_back(std::move(j));
  }
  return out;
}

Rules RulesFromJson(const Json& j, const char* key) {
  Rules out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    auto r = std::make_shared<::kemor::prompt::ProjectRule>();
    try {
      from_json(e, *r);
    } catch (const std::exception&) {
      continue;
    }
    if (auto c = e.find("content"); c != e.end() && c->is_string()) r->Content = c->get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

template <typename T>
T ValueOr(const Json& j, const char* key, T fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->get<std::string>() : fallback;
  } else {
    return it->is_number_integer() ? it->get<T>() : fallback;
  }
}

}  // namespace

nlohmann::ordered_json RuleContextToJson(const ProjectRuleContext& rules) {
  return Json{{"UserManualSelectedRules", RulesToJson(rules.UserManualSelectedRules)},
              {"GlobMatchedRules", RulesToJson(rules.GlobMatchedRules)},
              {"AllAlwaysRules", RulesToJson(rules.AllAlwaysRules)},
              {"AllModelDecisionRules", RulesToJson(rules.AllModelDecisionRules)},
              {"AllGlobRules", RulesToJson(rules.AllGlobRules)},
              {"AgentsMDContent", rules.AgentsMDContent},
              {"AgentsMDRelativePath", rules.AgentsMDRelativePath},
              {"AgentsMDLineCount", rules.AgentsMDLineCount},
              {"AgentsMDByteCount", rules.AgentsMDByteCount}};
}

bool RuleContextFromJson(const nlohmann::ordered_json& j, ProjectRuleContext& out) {
  if (!j.is_object()) return false;
  ProjectRuleContext r;
  r.UserManualSelectedRules = RulesFromJson(j, "UserManualSelectedRules");
  r.GlobMatchedRules = RulesFromJson(j, "GlobMatchedRules");
  r.AllAlwaysRules = RulesFromJson(j, "AllAlwaysRules");
  r.AllModelDecisionRules = RulesFromJson(j, "AllModelDecisionRules");
  r.AllGlobRules = RulesFromJson(j, "AllGlobRules");
  r.AgentsMDContent = ValueOr<std::string>(j, "AgentsMDContent", "");
  r.AgentsMDRelativePath = ValueOr<std::string>(j, "AgentsMDRelativePath", "");
  r.AgentsMDLineCount = ValueOr<int64_t>(j, "AgentsMDLineCount", 0);
  r.AgentsMDByteCount = ValueOr<int64_t>(j, "AgentsMDByteCount", 0);
  out = std::move(r);
  return true;
}

}  // namespace kemor::extension::rule
