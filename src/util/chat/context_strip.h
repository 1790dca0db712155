#pragma once
// Agent transcripts before compaction: the context blocks wrapped around user questions are
// stripped, and the transcript is serialised to compact JSON.

#include <string>
#include <string_view>
#include <vector>

#include "agent-graph/definition/message.h"
#include "base/result.h"

namespace kemor::util::chat {

using agent_graph::definition::ChatMessagePart;
using agent_graph::definition::Message;
using agent_graph::definition::ToolCall;

// One element of the serialised transcript.
struct SimpleMessage {
  std::string Role;
  std::string Content;
  std::vector<ChatMessagePart> MultiContent;
  std::vector<ToolCall> ToolCalls;
  std::string ReasoningContent;
};

// Each removes every block of its kind and trims the text at both ends.
std::string RemoveFolderFileContent(std::string_view text);
std::string RemoveFileContent(std::string_view text);
// Keeps the file name of a modified-file notice, drops the changes.
std::string RemoveModifiedFileContent(std::string_view text);
// Only when the first selected-code block has 10,000 bytes or more; otherwise the text unchanged.
std::string RemoveSelectedCodeContent(std::string_view text);
std::string RemoveCodeBaseContent(std::string_view text);
std::string RemoveTeamDocsContent(std::string_view text);
std::string RemoveGitCommitContent(std::string_view text);
std::string RemoveCodeChangeContent(std::string_view text);
std::string RemoveRuleContent(std::string_view text);
std::string RemoveUserMemories(std::string_view text);
std::string RemoveProjectInstructions(std::string_view text);

// All of the above in order; the result trimmed.
std::string RemoveContextContent(std::string_view text);

// Strips the user messages in place (content, or each text part; parts left empty are dropped) and
// returns the same list.
std::vector<Message>& ProcessOneTurnAssemblyMessages(std::vector<Message>& messages);

// The compact JSON of the transcript: image parts left out, tool calls reduced to id, type and
// function.
base::Result<std::string> SerializeMessages(const std::vector<Message>& messages);

}  // namespace kemor::util::chat
