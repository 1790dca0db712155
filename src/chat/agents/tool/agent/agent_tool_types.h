#pragma once
// The arguments of one call of the Agent tool and what the sub-agent run gives back for it.
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "chat/agents/support/tool_callback.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::agent {

struct AgentToolRequest {
  std::string ToolCallId;  // replaced by the call's "tool_call_id" extra value
  std::string Description;
  std::string SubagentType;  // matched ignoring letter case
  std::string Prompt;
  std::string Role;                  // experts mode
  std::string Name;                  // experts mode
  std::vector<std::string> TaskIds;  // experts mode
  std::string Resume;                // experts mode: session id of an earlier agent
  support::AsyncDoneCallback AsyncDoneCallback;  // not serialised; called when a background run ends
  KEMOR_FIELDS(io("toolCallId", s.ToolCallId); io("description", s.Description); io("subagent_type", s.SubagentType);
               io("prompt", s.Prompt); io.opt("role", s.Role); io.opt("name", s.Name); io.opt("task_ids", s.TaskIds);
               io.opt("resume", s.Resume);)
};
KEMOR_RECORD(AgentToolRequest);

struct AgentToolResponse {
  ::kemor::agent_graph::definition::Message LastMessage;
  std::string Content;
  std::string LLMContent;
  std::string ParentToolCallId;
  std::string SubSessionId;
  std::string SubRequestId;
  bool Canceled = false;
  std::string Status;  // "Done", "Error", "UserCanceled", "Spawned", ...
  std::string ErrorMessage;
  std::string AgentId;
  std::string AgentName;
  std::string AgentRole;
  std::string OutputFile;
  KEMOR_FIELDS(io("LastMessage", s.LastMessage); io("Content", s.Content); io("LLMContent", s.LLMContent);
               io("ParentToolCallId", s.ParentToolCallId); io("SubSessionId", s.SubSessionId);
               io("SubRequestId", s.SubRequestId); io("Canceled", s.Canceled); io("Status", s.Status);
               io("ErrorMessage", s.ErrorMessage); io("AgentId", s.AgentId); io("AgentName", s.AgentName);
               io("AgentRole", s.AgentRole); io("OutputFile", s.OutputFile);)
};
KEMOR_RECORD(AgentToolResponse);

}  // namespace kemor::chat::agents::tool::agent
