#pragma once
// Plan mode in the coding agent's loop: the rules that suggest switching to plan mode, the plan-mode
// reminders, the message that starts an approved plan, and the reminder to keep the task list current.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "definition/chat_ask_records.h"

namespace kemor::agent_graph::definition {
struct Message;
}

namespace kemor::chat::agents::coder {

namespace common {
struct CoderAgentState;
}

using PlanModeRule = bool (*)(const std::string& query);

// Three or more numbered items of one kind (numbered lines, "(n)", Chinese ordinals, circled numbers,
// "n:" lines).
bool RuleNumberedList(const std::string& query);
// An architecture, design, refactoring or planning keyword anywhere in the lower-cased query.
bool RuleArchitectureDesign(const std::string& query);
// Whether any rule fired, and the names of those that did ("NumberedList", "ArchitectureDesign").
std::pair<bool, std::vector<std::string>> ShouldUsePlanMode(const std::string& query);

// Whether the chain inputs of the state carry the "plan" slash command.
bool hasPlanSlashCommand(const common::CoderAgentState& state);
// The plan-mode reminder of the session under "key_session_id" when it has a plan file; else empty.
std::string getPlanModeSystemReminder(const base::Context& ctx);
// Session mode "plan", no plan slash command, and the history ending with a "create_plan" tool message.
bool shouldAppendPlanModeSystemReminder(const base::Context& ctx, const std::string& sessionId,
                                        const std::vector<std::shared_ptr<::kemor::agent_graph::definition::Message>>& history,
                                        const common::CoderAgentState& state);
// Whether the first turn of a session should be told that plan mode may suit its question.
bool needAddSwitchModeSystemReminder(const base::Context& ctx, const definition::AskParams& ask,
                                     const common::CoderAgentState& state, bool firstConversation);

// (the session's plan as Markdown, due): due when 10 or more tool turns passed since the last task-list
// update and the session has a task tree.
std::pair<std::string, bool> shouldAddPlanUpdateReminder(const common::CoderAgentState& state,
                                                         const std::string& sessionId);
// Appends the task-list reminder to the last of the turn's tool messages.
void addPlanUpdateReminder(const std::vector<std::shared_ptr<::kemor::agent_graph::definition::Message>>& toolMessages);

// The user message that starts carrying out the session's approved plan.
std::shared_ptr<::kemor::agent_graph::definition::Message> buildPlanApprovedUserMessage(const base::Context& ctx,
                                                                                         const std::string& sessionId);

}  // namespace kemor::chat::agents::coder
