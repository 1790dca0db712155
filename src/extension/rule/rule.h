#pragma once
// The project rules that apply to one ask, sorted by trigger (least form: the fields the prompt side reads).
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "prompt/inputs.h"

namespace kemor::extension::rule {

struct ProjectRuleContext {
  std::vector<::kemor::prompt::ProjectRulePtr> UserManualSelectedRules;
  std::vector<::kemor::prompt::ProjectRulePtr> GlobMatchedRules;
  std::vector<::kemor::prompt::ProjectRulePtr> AllAlwaysRules;
  std::vector<::kemor::prompt::ProjectRulePtr> AllModelDecisionRules;
  std::vector<::kemor::prompt::ProjectRulePtr> AllGlobRules;
  // the workspace's agents file
  std::string AgentsMDContent;
  std::string AgentsMDRelativePath;
  int64_t AgentsMDLineCount = 0;
  int64_t AgentsMDByteCount = 0;
};

// The context as an ask's extra carries it to the sub-agents: the field names as keys, each rule in its
// record form plus its "content".
nlohmann::ordered_json RuleContextToJson(const ProjectRuleContext& rules);
// False (and `out` untouched) unless `j` is an object; rules that do not decode are left out.
bool RuleContextFromJson(const nlohmann::ordered_json& j, ProjectRuleContext& out);

}  // namespace kemor::extension::rule
