#pragma once
// The arguments of a streamed tool call as the tool gets them: empty becomes "{}", text that is not a
// JSON object is repaired, and "ask_user_question" with its question list sent as text is fixed. Every
// repair is reported ("agent-tool-call-fix-arg").
#include <map>
#include <string>

#include "agent-graph/llms/openai/openaiclient/records.h"

namespace kemor::chat::agents::support {

std::string GetToolCallArgumentsWithTrack(const agent_graph::llms::openai::openaiclient::ToolCall& call,
                                          std::map<std::string, std::string> track);
// A JSON object text; "{}" when no repair worked.
std::string RepairArgsJson(const std::string& toolCallId, const std::string& arguments);
std::string FixAskUserQuestionArgs(const std::string& toolCallId, const std::string& arguments);
void vexumFixToolArgs(const std::string& toolCallId, const std::string& toolName,
                      const std::map<std::string, std::string>& track);

}  // namespace kemor::chat::agents::support
