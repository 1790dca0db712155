#pragma once
// switch_mode: moves a chat session from the agent mode into the plan mode (a confirmable tool), and the
// plan-mode texts other parts reuse: the reminder that plan mode is active and the text the model reads
// after an approved switch.

#include <memory>
#include <optional>
#include <string>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::mode {

namespace kit = ::kemor::agent_graph::tool;

struct SwitchModeConfig {};

struct SwitchModeRequest {
  std::string TargetModeID;
  std::string Explanation;
  KEMOR_FIELDS(io("target_mode_id", s.TargetModeID); io("explanation", s.Explanation);)
};
KEMOR_RECORD(SwitchModeRequest);

struct SwitchModeResponse {
  std::string TargetModeID;
  std::string Explanation;
  bool Approved = false;
  KEMOR_FIELDS(io("target_mode_id", s.TargetModeID); io("explanation", s.Explanation); io("approved", s.Approved);)
};
KEMOR_RECORD(SwitchModeResponse);

base::Result<std::shared_ptr<kit::InvokableTool>> NewSwitchModeTool(const std::optional<SwitchModeConfig>& config = std::nullopt);

// The plan-mode reminder: the long form when questions to the user are enabled.
std::string GetPlanModeActivePrompt();
std::string GetApprovedToolResultContent(const std::string& targetMode);
// What the model reads when the user rejects the switch.
std::string GetCancelledPrompt();
// Questions to the user: off in the plug-in build form, else the "agent.tool.ask.user.question.enable" flag.
bool GetAskUserQuestionEnable();

}  // namespace kemor::chat::agents::tool::mode
