#pragma once
// create_plan: ends the planning phase of the plan mode by handing the user a plan for approval ("write")
// or by telling the user that the plan file was edited ("notify_update"). The tool keeps the plan's name
// and text for the calls of its agent context. Also the plan-mode texts of the agent loop: the approved
// plan attached to the next user message and the reminder that plan mode lasts.
#include <memory>
#include <string>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::common {
class ConfirmableITool;
}

namespace kemor::chat::agents::tool::plan {

namespace kit = ::kemor::agent_graph::tool;

struct CreatePlanConfig {};

struct CreatePlanRequest {
  std::string Mode;
  std::string Name;
  std::string Overview;
  std::string Plan;
  std::string PlanFilePath;  // from the tool input's extra "specFilePath", not from the arguments
  KEMOR_FIELDS(io("mode", s.Mode); io("name", s.Name); io("overview", s.Overview); io("plan", s.Plan);)
};
KEMOR_RECORD(CreatePlanRequest);

struct CreatePlanResponse {
  std::string Name;
  std::string Overview;
  std::string Plan;
  bool Success = false;
  std::string Message;
  std::string PlanFilePath;
  std::string PlanFileContent;
  KEMOR_FIELDS(io("name", s.Name); io("overview", s.Overview); io("plan", s.Plan); io("success", s.Success);
               io("message", s.Message); io("plan_file_path", s.PlanFilePath);
               io("plan_file_content", s.PlanFileContent);)
};
KEMOR_RECORD(CreatePlanResponse);

// A confirmable tool: its pre-validation refuses malformed calls before the user is asked, and a refusal
// by the user gives the model the cancelled prompt. Never fails.
base::Result<std::shared_ptr<common::ConfirmableITool>> NewCreatePlanTool(const CreatePlanConfig& config = {});

// The plan file as an attachment with numbered lines; empty for an empty path, an unreadable or empty file.
std::string GetConfirmPrompt(const std::string& planFilePath);
// The plan-mode reminder; the path is not used.
std::string GetRejectedToolResultContent(const std::string& planFilePath);

}  // namespace kemor::chat::agents::tool::plan
