#pragma once
// The arguments of one Agent tool call: which sub-agent kind to run and with what task.
#include <string>
#include <vector>

#include "chat/agents/coder/common/tool_call_result.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::agent {

struct AgentToolRequest {
  std::string ToolCallId;
  std::string Description;  // a short title of the task
  std::string SubagentType;  // matched against the registry without regard to letter case
  std::string Prompt;        // the sub-agent's first user message
  std::string Role;          // experts mode: the team role
  std::string Name;          // experts mode: the member's name
  std::vector<std::string> TaskIds;
  std::string Resume;  // experts mode: the session id of an earlier sub-agent
  ::kemor::chat::agents::coder::common::AsyncDoneCallback AsyncDoneCallback;  // not serialised
  KEMOR_FIELDS(io("toolCallId", s.ToolCallId); io("description", s.Description); io("subagent_type", s.SubagentType);
               io("prompt", s.Prompt); io.opt("role", s.Role); io.opt("name", s.Name); io.opt("task_ids", s.TaskIds);
               io.opt("resume", s.Resume);)
};
KEMOR_RECORD(AgentToolRequest);

}  // namespace kemor::chat::agents::tool::agent
