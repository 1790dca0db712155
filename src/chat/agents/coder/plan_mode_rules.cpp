#include "chat/agents/coder/plan_mode_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "agent-graph/definition/message.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/support/index_sync.h"
#include "chat/agents/support/model_turn.h"
#include "chat/agents/tool/plan/create_plan.h"
#include "chat/agents/tool/session/session_mode.h"
#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "config/user_config.h"
#include "core/experiment/experimental_center.h"
#include "extension/plan/task_tree.h"
#include "util/process_values.h"

namespace kemor::chat::agents::coder {

namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;

constexpr int kPlanUpdateReminderGap = 10;

const std::vector<const RE2*>& NumberedListPatterns() {
  // kept for the process, list included: a list destroyed at exit would leave the patterns unreachable
  static const auto* patterns = [] {
    auto* v = new std::vector<const RE2*>;
    for (const char* p : {R"((?m)^\s*(\d+)[\.、．]\s*\S)", R"(\(\d+\)\s*\S)", "第[一二三四五六七八九十]+[、:：]",
                          "[①②③④⑤⑥⑦⑧⑨⑩]", R"((?m)^\s*\d+[：:]\s*\S)"}) {
      v->push_back(new RE2(p));
    }
    return v;
  }();
  return *patterns;
}

int CountMatches(const RE2& re, const std::string& text) {
  int n = 0;
  re2::StringPiece input(text);
  re2::StringPiece match;
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    ++n;
    const size_t end = static_cast<size_t>(match.data() - text.data()) + match.size();
    pos = match.empty() ? end + 1 : end;
  }
  return n;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

const std::vector<std::pair<const char*, PlanModeRule>>& PlanModeRules() {
  static const std::vector<std::pair<const char*, PlanModeRule>> rules = {
      {"NumberedList", RuleNumberedList},
      {"ArchitectureDesign", RuleArchitectureDesign},
  };
  return rules;
}

}  // namespace

bool RuleNumberedList(const std::string& query) {
  int most = 0;
  for (const RE2* re : NumberedListPatterns()) most = std::max(most, CountMatches(*re, query));
  return most >= 3;
}

bool RuleArchitectureDesign(const std::string& query) {
  static const char* const keywords[] = {
      "架构", "architecture", "设计", "design", "重构", "refactor", "refactoring", "优化结构", "optimize structure",
      "系统设计", "system design", "模块设计", "module design", "方案设计", "solution design", "技术选型",
      "technology selection", "tech stack", "技术方案", "technical solution", "设计方案", "design solution",
      "整体规划", "overall planning", "系统规划", "system planning", "spec", "plan", "方案", "规划", "计划"};
  const std::string lower = Lower(query);
  for (const char* k : keywords) {
    if (lower.find(k) != std::string::npos) return true;
  }
  return false;
}

std::pair<bool, std::vector<std::string>> ShouldUsePlanMode(const std::string& query) {
  std::vector<std::string> fired;
  for (const auto& [name, rule] : PlanModeRules()) {
    if (rule(query)) fired.emplace_back(name);
  }
  return {!fired.empty(), fired};
}

bool hasPlanSlashCommand(const common::CoderAgentState& state) { return support::HasPlanSlashCommand(&state.Inputs); }

std::string getPlanModeSystemReminder(const base::Context& ctx) {
  const std::string* sessionId = ctx.Value(chains::common::CtxKeySessionId);
  if (sessionId == nullptr || sessionId->empty()) return "";
  auto [planFile, overview] = tool::session::GetPlanInfoBySessionId(ctx, *sessionId);
  if (planFile.empty()) return "";
  return tool::plan::GetRejectedToolResultContent(planFile);
}

bool shouldAppendPlanModeSystemReminder(const base::Context& ctx, const std::string& sessionId,
                                        const std::vector<std::shared_ptr<ag::Message>>& history,
                                        const common::CoderAgentState& state) {
  if (tool::session::GetSessionMode(ctx, sessionId) != "plan") return false;
  if (hasPlanSlashCommand(state)) return false;
  if (history.empty() || !history.back()) return false;
  return history.back()->Role == ag::kRoleTool && history.back()->Name == "create_plan";
}

bool needAddSwitchModeSystemReminder(const base::Context& ctx, const definition::AskParams& ask,
                                     const common::CoderAgentState& state, bool firstConversation) {
  auto log = lg::FromContext(ctx);
  auto& flags = ::kemor::core::experiment::ConfigService();
  if (::kemor::util::process::BuildFormType == "plugin") {
    log.Debug("[needAddSwitchModeSystemReminder] plugin build, skip");
    return false;
  }
  if (!flags.GetBoolConfigWithEnv("agent.active.switch.mode.enable", "client", false)) {
    log.Debug("[needAddSwitchModeSystemReminder] switch mode disabled, skip");
    return false;
  }
  if (auto store = ::kemor::config::UserConfig(); store && store->GetConfig().PlanModeRunConfig == "disableThisAgent") {
    log.Debug("[needAddSwitchModeSystemReminder] plan mode agent disabled, skip");
    return false;
  }
  if (!firstConversation) {
    log.Debug("[needAddSwitchModeSystemReminder] not first conversation, skip");
    return false;
  }
  if (hasPlanSlashCommand(state)) return false;
  if (ask.mode == "experts" && flags.GetBoolConfigWithEnv("agent.experts.active.plan.enable", "client", false)) return true;
  if (!ask.questionText.empty()) {
    auto [use, rules] = ShouldUsePlanMode(ask.questionText);
    log.Debugf("[needAddSwitchModeSystemReminder] triggered rules: [{}]", fmt::join(rules, " "));
    return use;
  }
  return false;
}

std::pair<std::string, bool> shouldAddPlanUpdateReminder(const common::CoderAgentState& state,
                                                         const std::string& sessionId) {
  if (state.ToolCallCount - state.LastUpdateTasksToolCallCount < kPlanUpdateReminderGap) return {"", false};
  if (!::kemor::extension::plan::GetTaskTree(sessionId)) return {"", false};
  auto plan = ::kemor::extension::plan::GenerateDetailPlan(sessionId);
  return {plan ? plan->MarkdownContent : "", true};
}

void addPlanUpdateReminder(const std::vector<std::shared_ptr<ag::Message>>& toolMessages) {
  if (toolMessages.empty() || !toolMessages.back()) return;
  lg::Default().Debug("[common_dev_agent] Added plan update reminder");
  const bool todoWrite =
      ::kemor::core::experiment::ConfigService().GetBoolConfigWithEnv("agent.tool.todo_write.enable", "client", false);
  toolMessages.back()->Content +=
      todoWrite ? "\n\n<system-reminder>\nYou haven't updated your task list recently. Consider calling todo_write "
                  "with merge=true to track progress and update completed tasks.\n</system-reminder>"
                : "\n\n<system-reminder>\nYou haven't updated your task list recently. Consider calling update_tasks "
                  "to track progress and check off completed tasks.\n</system-reminder>";
}

std::shared_ptr<ag::Message> buildPlanApprovedUserMessage(const base::Context& ctx, const std::string& sessionId) {
  auto [planFile, overview] = tool::session::GetPlanInfoBySessionId(ctx, sessionId);
  const std::string language = support::GetPreferredLanguage(ctx);
  auto m = std::make_shared<ag::Message>();
  m->Role = ag::kRoleUser;
  m->Content = tool::plan::GetConfirmPrompt(planFile) +
               "<system_reminder>You have now exited plan mode. Continue with the task in the new mode.</system_reminder>\n" +
               fmt::format("<communication>The user's preferred language is {}, please respond in {}.</communication>\n",
                           language, language) +
               "<user_query>Implement the plan as specified, it is attached for your reference. Do NOT edit the plan "
               "file itself.</user_query>";
  return m;
}

}  // namespace kemor::chat::agents::coder
