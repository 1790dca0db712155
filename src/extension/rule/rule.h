#pragma once
// The project rules that apply to one ask, sorted by trigger (least form: the fields the prompt side reads).
#include <vector>

#include "prompt/inputs.h"

namespace kemor::extension::rule {

struct ProjectRuleContext {
  std::vector<::kemor::prompt::ProjectRulePtr> UserManualSelectedRules;
  std::vector<::kemor::prompt::ProjectRulePtr> GlobMatchedRules;
  std::vector<::kemor::prompt::ProjectRulePtr> AllAlwaysRules;
  std::vector<::kemor::prompt::ProjectRulePtr> AllModelDecisionRules;
  std::vector<::kemor::prompt::ProjectRulePtr> AllGlobRules;
};

}  // namespace kemor::extension::rule
