#pragma once
// What one run of a sub-agent gives the Agent tool: its last answer, its ids and how it ended.
#include <string>

#include "agent-graph/definition/message.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::agent {

struct AgentToolResponse {
  ::kemor::agent_graph::definition::Message LastMessage;  // only Content filled
  std::string Content;
  std::string LLMContent;  // preferred over Content as the tool's text when set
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
