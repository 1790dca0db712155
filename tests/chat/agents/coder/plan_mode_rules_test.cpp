// Plan-mode rules, the task-list reminder and the plan-mode reminders of the coding agent's loop.
#include "chat/agents/coder/plan_mode_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "chat/agents/coder/common/state.h"
#include "coder_fixture.h"
#include "compact_fixture.h"
#include "core/experiment/experimental_center.h"
#include "extension/plan/task_tree.h"

namespace kemor::chat::agents::coder {
namespace {

using testing::Ask;
using testing::StateOf;

TEST(PlanModeRules, NumberedListFiresOnThreeItemsOfOneKind) {
  struct Case {
    const char* query;
    bool fires;
  } cases[] = {
      {"1. add a test\n2. fix the bug\n3. update docs", true},
      {"1. add a test\n2. fix the bug", false},
      {"  1、第一步\n  2、第二步\n  3、第三步", true},
      {"(1) a (2) b (3) c", true},
      {"(1) a (2) b", false},
      {"第一、准备 第二、执行 第三：验证", true},
      {"①读 ②改 ③测", true},
      {"1: one\n2: two\n3：three", true},
      {"1. one\n(2) two\n③ three", false},  // three items, but no kind reaches three
      {"version 1.2.3 of 4.5 and 6.7", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RuleNumberedList(c.query), c.fires) << c.query;
}

TEST(PlanModeRules, ArchitectureDesignMatchesKeywordsAnywhere) {
  EXPECT_TRUE(RuleArchitectureDesign("Give me an explanation"));  // "plan" inside "explanation"
  EXPECT_TRUE(RuleArchitectureDesign("REFACTOR this module"));
  EXPECT_TRUE(RuleArchitectureDesign("请帮我重构这个类"));
  EXPECT_FALSE(RuleArchitectureDesign("fix the typo in README"));

  auto [use, rules] = ShouldUsePlanMode("1. design the api\n2. write it\n3. test it");
  EXPECT_TRUE(use);
  std::sort(rules.begin(), rules.end());
  EXPECT_EQ(rules, (std::vector<std::string>{"ArchitectureDesign", "NumberedList"}));
  auto [none, noRules] = ShouldUsePlanMode("fix the typo");
  EXPECT_FALSE(none);
  EXPECT_TRUE(noRules.empty());
}

class PlanUpdateReminder : public testing::ChatDbFixture {};

TEST_F(PlanUpdateReminder, DueAfterTenToolTurnsWithATaskTree) {
  auto state = StateOf(Ask("s-plan", "r1"));
  state->LastUpdateTasksToolCallCount = 3;
  state->ToolCallCount = 12;  // 9 turns since the last update
  EXPECT_FALSE(shouldAddPlanUpdateReminder(*state, "s-plan").second);
  state->ToolCallCount = 13;
  EXPECT_FALSE(shouldAddPlanUpdateReminder(*state, "s-plan").second) << "no task tree yet";

  extension::plan::RecordToAddOrUpdate task;
  task.ID = "t1";
  task.Content = "write the parser";
  task.Status = "PENDING";
  extension::plan::AddOrUpdateTaskRecords("s-plan", {task}, true);
  auto [plan, due] = shouldAddPlanUpdateReminder(*state, "s-plan");
  EXPECT_TRUE(due);
  EXPECT_NE(plan.find("write the parser"), std::string::npos) << plan;
  state->ToolCallCount = 12;
  EXPECT_FALSE(shouldAddPlanUpdateReminder(*state, "s-plan").second);
}

TEST(PlanModeRules, PlanUpdateReminderGoesOnTheLastToolMessage) {
  auto first = testing::ToolMsg("c1", "read_file", "a");
  auto last = testing::ToolMsg("c2", "read_file", "b");
  addPlanUpdateReminder({first, last});
  EXPECT_EQ(first->Content, "a");
  EXPECT_EQ(last->Content,
            "b\n\n<system-reminder>\nYou haven't updated your task list recently. Consider calling update_tasks to "
            "track progress and check off completed tasks.\n</system-reminder>");
  addPlanUpdateReminder({});  // nothing to append to
}

TEST(PlanModeRules, PlanModeReminderOnlyAfterCreatePlanInPlanMode) {
  auto state = StateOf(Ask("s-pm", "r1"));
  std::vector<testing::ag::MessagePtr> history{testing::ToolMsg("c1", "create_plan", "plan written")};
  // The session is not in plan mode.
  EXPECT_FALSE(shouldAppendPlanModeSystemReminder(base::Background(), "s-pm-none", history, *state));
  EXPECT_EQ(getPlanModeSystemReminder(base::Background()), "");
}

TEST(PlanModeRules, SwitchModeReminderOnlyOnTheFirstTurnWhenEnabled) {
  auto ask = Ask("s-sw", "r1");
  ask->questionText = "1. add\n2. build\n3. test";
  auto state = StateOf(ask);
  EXPECT_FALSE(needAddSwitchModeSystemReminder(base::Background(), *ask, *state, true)) << "flag off by default";
  const std::string env = core::experiment::ExpKey2EnvKey("agent.active.switch.mode.enable", "client");
  ::setenv(env.c_str(), "true", 1);
  EXPECT_TRUE(needAddSwitchModeSystemReminder(base::Background(), *ask, *state, true));
  EXPECT_FALSE(needAddSwitchModeSystemReminder(base::Background(), *ask, *state, false));
  ask->questionText = "fix the typo";
  EXPECT_FALSE(needAddSwitchModeSystemReminder(base::Background(), *ask, *state, true));
  ::unsetenv(env.c_str());
}

}  // namespace
}  // namespace kemor::chat::agents::coder
