#pragma once
// The project rules of an ask that the session has not delivered yet, in the three groups the prompt
// templates show, recorded as delivered.
#include <vector>

#include "extension/rule/rule.h"
#include "memory/stm/history.h"

namespace kemor::chat::agents::support {

struct FetchedRules {
  bool HasRulesContext = false;
  std::vector<::kemor::prompt::ProjectRulePtr> AlwaysAppliedRules;
  std::vector<::kemor::prompt::ProjectRulePtr> ModelDecisionRules;
  std::vector<::kemor::prompt::ProjectRulePtr> UserRules;
};

// Rules are the same when their names are; every list keeps its source order. `info` gains what is returned.
FetchedRules FetchRules(::kemor::memory::stm::ConversationInfo& info,
                        const ::kemor::extension::rule::ProjectRuleContext& rules);

}  // namespace kemor::chat::agents::support
