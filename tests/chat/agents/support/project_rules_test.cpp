// Selecting the project rules a session has not delivered yet.
#include "chat/agents/support/project_rules.h"

#include <gtest/gtest.h>

namespace kemor::chat::agents::support {
namespace {

using ::kemor::extension::rule::ProjectRuleContext;
using ::kemor::memory::stm::ConversationInfo;
using RuleList = std::vector<::kemor::prompt::ProjectRulePtr>;

RuleList Rules(std::initializer_list<const char*> names) {
  RuleList out;
  for (const char* n : names) {
    auto r = std::make_shared<::kemor::prompt::ProjectRule>();
    r->Name = n;
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> Names(const RuleList& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r->Name);
  return out;
}

using Names_ = std::vector<std::string>;

TEST(FetchRules, FirstTurnDeliversAndTheSecondFindsNothingNew) {
  ConversationInfo info;
  ProjectRuleContext ctx;
  ctx.AllAlwaysRules = Rules({"a1", "a2"});
  ctx.GlobMatchedRules = Rules({"g1"});
  auto first = FetchRules(info, ctx);
  EXPECT_TRUE(first.HasRulesContext);
  EXPECT_EQ(Names(first.AlwaysAppliedRules), (Names_{"a1", "a2"}));
  EXPECT_TRUE(first.ModelDecisionRules.empty());
  EXPECT_EQ(Names(first.UserRules), (Names_{"g1"}));
  EXPECT_EQ(Names(info.HistoryNonUserManualSelectedRules), (Names_{"a1", "a2"}));
  EXPECT_EQ(Names(info.HistoryUserManualSelectedRules), (Names_{"g1"}));

  auto second = FetchRules(info, ctx);
  EXPECT_FALSE(second.HasRulesContext);
  EXPECT_TRUE(second.AlwaysAppliedRules.empty());
  EXPECT_TRUE(second.ModelDecisionRules.empty());
  EXPECT_TRUE(second.UserRules.empty());
  EXPECT_EQ(info.HistoryNonUserManualSelectedRules.size(), 2u);
}

TEST(FetchRules, Cases) {
  struct Case {
    const char* name;
    ConversationInfo info;
    ProjectRuleContext ctx;
    Names_ always, model, user, historyOther, historyUser;
  };
  auto ctx = [](RuleList chosen, RuleList glob, RuleList always, RuleList model) {
    ProjectRuleContext c;
    c.UserManualSelectedRules = std::move(chosen);
    c.GlobMatchedRules = std::move(glob);
    c.AllAlwaysRules = std::move(always);
    c.AllModelDecisionRules = std::move(model);
    return c;
  };
  auto history = [](RuleList other, RuleList user) {
    ConversationInfo i;
    i.HistoryNonUserManualSelectedRules = std::move(other);
    i.HistoryUserManualSelectedRules = std::move(user);
    return i;
  };
  const Case cases[] = {
      {"always and chosen goes to the user rules only", {}, ctx(Rules({"r"}), {}, Rules({"r", "a"}), {}),
       {"a"}, {}, {"r"}, {"r", "a"}, {"r"}},
      {"every always rule chosen: the other history does not grow", {}, ctx(Rules({"r"}), {}, Rules({"r"}), {}),
       {}, {}, {"r"}, {}, {"r"}},
      {"given as always, later chosen: comes again as a user rule", history(Rules({"r"}), {}),
       ctx(Rules({"r"}), {}, Rules({"r"}), {}), {}, {}, {"r"}, {"r"}, {"r"}},
      {"glob listed twice stays twice, chosen equal to a glob once", {},
       ctx(Rules({"g", "c"}), Rules({"g", "g"}), {}, {}), {}, {}, {"g", "g", "c"}, {}, {"g", "g", "c"}},
      {"model decision rules and their history", history(Rules({"m1"}), {}),
       ctx({}, {}, {}, Rules({"m1", "m2"})), {}, {"m2"}, {}, {"m1", "m2"}, {}},
      {"a user rule delivered before is not repeated", history({}, Rules({"c"})), ctx(Rules({"c"}), Rules({"g"}), {}, {}),
       {}, {}, {"g"}, {}, {"c", "g"}},
      {"nothing applies", {}, {}, {}, {}, {}, {}, {}},
  };
  for (auto c : cases) {
    auto out = FetchRules(c.info, c.ctx);
    EXPECT_EQ(Names(out.AlwaysAppliedRules), c.always) << c.name;
    EXPECT_EQ(Names(out.ModelDecisionRules), c.model) << c.name;
    EXPECT_EQ(Names(out.UserRules), c.user) << c.name;
    EXPECT_EQ(Names(c.info.HistoryNonUserManualSelectedRules), c.historyOther) << c.name;
    EXPECT_EQ(Names(c.info.HistoryUserManualSelectedRules), c.historyUser) << c.name;
    EXPECT_EQ(out.HasRulesContext, !c.always.empty() || !c.model.empty() || !c.user.empty()) << c.name;
  }
}

}  // namespace
}  // namespace kemor::chat::agents::support
