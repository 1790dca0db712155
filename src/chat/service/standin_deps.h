#pragma once
// temporary: replaced by the real package (chat sessions and working space). The chat store operations
// the chat methods call, over the chat database access objects; the clean-up of a session's files
// (working space, images, plans, offloads, transcripts, team folder) is not done here.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::service {

class SessionServiceManager {
 public:
  // The session with all its records; "user not login" without a cached user.
  base::Result<definition::ChatSession> GetChatSession(const std::string& sessionId);
  // The logged-in user's sessions of the first folder's project, at most 50; empty when nobody is logged
  // in; none when the workspace has no folder.
  std::optional<std::vector<definition::ChatSession>> ListAllChatSessions(const definition::WorkspaceInfo& workspace,
                                                                          bool onlyV1);
  void DeleteChatSession(const std::string& sessionId);
  void ClearUserChatSessions();
  // Deletes the turn's record and messages; the whole session when no record is left.
  base::Status DeleteChat(const std::string& sessionId, const std::string& requestId);
  base::Result<std::vector<definition::ChatMessage>> GetChatMessageBySession(const std::string& sessionId);
};

// The process-wide chat store service.
SessionServiceManager& ChatSessionServiceManager();

}  // namespace kemor::chat::service
