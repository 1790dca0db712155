#pragma once
// Offload files: long terminal output, tool results and conversation transcripts kept in per-workspace
// folders under <user home>/.kemor/cache/projects, and their removal by age and by session.

#include <string>
#include <vector>

#include "base/result.h"
#include "util/standin_deps2.h"

namespace kemor::util {

using standin::Message;

struct ConversationOffloadResult {
  std::string FilePath;
  int MessageCount = 0;
  double FileSizeKB = 0;
};

// A session id may name a folder only when it is letters, digits, ".", "_" and "-", without "..".
bool IsValidSessionId(std::string_view sessionId);

base::Result<std::string> GetOffloadProjectDir(const std::string& workspacePath);
base::Result<std::string> GetOffloadAgentToolsDir(const std::string& workspacePath);
base::Result<std::string> GetOffloadConversationDir(const std::string& workspacePath);
base::Result<std::string> GenerateOffloadToolCallFilePath(const std::string& workspacePath, const std::string& sessionId);
base::Result<std::string> GetConversationOffloadFilePath(const std::string& workspacePath, const std::string& sessionId);

std::string TryOffloadTerminalOutput(const std::string& content, int lineLimit, int lengthLimit,
                                     const std::string& workspacePath, const std::string& sessionId);
base::Result<ConversationOffloadResult> OffloadConversationHistory(const std::string& workspacePath,
                                                                   const std::string& sessionId,
                                                                   const std::string& requestId,
                                                                   const std::vector<Message>& messages);
base::Result<int> CleanupOldToolCallOffloadFiles(int maxAgeDays);
void ClearSessionOffloadFiles(const std::string& sessionId);

// The arguments block of one tool call as written into transcripts.
std::string FormatToolArguments(const std::string& arguments);

}  // namespace kemor::util
