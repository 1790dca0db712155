#include "chat/agents/support/project_rules.h"

#include <set>
#include <string>

namespace kemor::chat::agents::support {

namespace {

using RuleList = std::vector<::kemor::prompt::ProjectRulePtr>;

std::set<std::string> RuleNames(const RuleList& rules) {
  std::set<std::string> names;
  for (const auto& r : rules) {
    if (r) names.insert(r->Name);
  }
  return names;
}

RuleList RulesNotIn(const RuleList& rules, const std::set<std::string>& names) {
  RuleList out;
  for (const auto& r : rules) {
    if (r && !names.contains(r->Name)) out.push_back(r);
  }
  return out;
}

}  // namespace

FetchedRules FetchRules(::kemor::memory::stm::ConversationInfo& info,
                        const ::kemor::extension::rule::ProjectRuleContext& rules) {
  const auto deliveredOther = RuleNames(info.HistoryNonUserManualSelectedRules);
  const auto deliveredUser = RuleNames(info.HistoryUserManualSelectedRules);
  const RuleList newAlways = RulesNotIn(rules.AllAlwaysRules, deliveredOther);
  const RuleList newModel = RulesNotIn(rules.AllModelDecisionRules, deliveredOther);
  const RuleList newChosen = RulesNotIn(rules.UserManualSelectedRules, deliveredUser);

  FetchedRules out;
  out.UserRules = RulesNotIn(rules.GlobMatchedRules, deliveredUser);
  auto userNames = RuleNames(out.UserRules);
  for (const auto& r : newChosen) {
    if (userNames.insert(r->Name).second) out.UserRules.push_back(r);
  }
  out.AlwaysAppliedRules = RulesNotIn(newAlways, userNames);
  out.ModelDecisionRules = RulesNotIn(newModel, userNames);

  auto& other = info.HistoryNonUserManualSelectedRules;
  if (!out.AlwaysAppliedRules.empty()) other.insert(other.end(), newAlways.begin(), newAlways.end());
  if (!out.ModelDecisionRules.empty()) other.insert(other.end(), newModel.begin(), newModel.end());
  auto& user = info.HistoryUserManualSelectedRules;
  user.insert(user.end(), out.UserRules.begin(), out.UserRules.end());
  out.HasRulesContext = !out.AlwaysAppliedRules.empty() || !out.ModelDecisionRules.empty() || !out.UserRules.empty();
  return out;
}

}  // namespace kemor::chat::agents::support
