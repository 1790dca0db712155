#pragma once
// The chat session store: sessions, their question-and-answer records and transcript messages in the
// chat database, the history cut at the last clear marker, per-project session lists, the removal of a
// deleted session's files and the two clean-up jobs.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"

namespace kemor::storage::database {
class ChatSessionOrmTemplate;
class ChatRecordOrmTemplate;
class ChatMessageOrmTemplate;
}  // namespace kemor::storage::database

namespace kemor::chat::service {

using definition::ChatMessage;
using definition::ChatRecord;
using definition::ChatSession;

// A new session row of the signed-in user for the ask: the first folder as its project, created and
// modified now, of the given version; "user not login" without a signed-in user.
base::Result<ChatSession> NewChatSessionRow(const std::vector<definition::WorkspaceFolder>& folders,
                                            const definition::AskParams& ask, std::string title, std::string version);

class ChatSessionServiceManager {
 public:
  ChatSessionServiceManager(std::shared_ptr<storage::database::ChatSessionOrmTemplate> sessions,
                            std::shared_ptr<storage::database::ChatRecordOrmTemplate> records,
                            std::shared_ptr<storage::database::ChatMessageOrmTemplate> messages);

  // The session's project URI from the map, else from its row (cached when not empty); empty when unknown.
  std::string GetChatSessionProjectURI(const std::string& sessionId);

  // Sessions.
  void CheckCreateChatSession(const ChatSession& session);
  // The session with every record; "user not login" without a logged-in user.
  base::Result<ChatSession> GetChatSession(const std::string& sessionId);
  // The logged-in user's sessions of the first folder's project, at most 50 of the 60 newest.
  std::vector<ChatSession> ListAllChatSessions(const std::vector<definition::WorkspaceFolder>& workspaceFolders,
                                               bool onlyV1Session);
  // The project's sessions among the user's 60 newest; limit -1 stands for 50.
  std::vector<ChatSession> ListAllChatSessionsByProjectUri(const std::string& projectUri, int limit);
  void UpdateChatSessionModifiedTime(const std::string& sessionId);
  base::Status UpdateChatSessionFirstTurnRulesPrompt(const std::string& sessionId, const std::string& rulesPrompt);
  base::Result<std::string> GetChatSessionFirstTurnRulesPrompt(const std::string& sessionId);
  void DeleteChatSession(const std::string& sessionId);
  void ClearUserChatSessions();
  void ClearExpiredChatSessions();

  // Records.
  void CreateChat(const ChatRecord& record);
  void UpdateChatContent(const ChatRecord& record);
  void UpdateChatReasoningContent(const ChatRecord& record);
  void UpdateChatLike(int64_t likeStatus, const ChatRecord& record);
  void UpdateChatExtra(const std::string& extra, const ChatRecord& record);
  // The finished records after the last clear marker, oldest first (empty also on a failed read).
  base::Result<std::vector<ChatRecord>> GetSessionRecordsForHistoryBuild(const std::string& sessionId);
  // Every record after the last clear marker, oldest first.
  base::Result<std::vector<ChatRecord>> GetSessionRecords(const std::string& sessionId);
  base::Result<std::vector<ChatRecord>> GetAllSessionRecords(const std::string& sessionId);
  void CleanChatMessage(const std::string& sessionId, const std::string& requestId);
  // Deletes the turn's record and messages, and the whole session when no record is left; the error is
  // the record deletion's.
  base::Status DeleteChat(const std::string& sessionId, const std::string& requestId);

  // Messages, oldest first.
  base::Result<std::vector<ChatMessage>> GetChatMessageBySession(const std::string& sessionId);
  base::Result<std::vector<ChatMessage>> GetChatMessageById(const std::string& messageId);
  base::Result<std::vector<ChatMessage>> GetChatMessageByRequest(const std::string& requestId);

  // Forwarded to the table access.
  base::Result<ChatRecord> GetChat(const ChatRecord& key);
  base::Status UpdateChat(const ChatRecord& record);
  base::Status UpdateChatSession(const ChatSession& session);
  base::Status UpdateChatSessionTitle(const std::string& sessionId, const std::string& title);
  bool IsChatSessionExist(const ChatSession& session);
  base::Result<int64_t> GetSessionRecordCount(const std::string& sessionId);
  base::Result<std::vector<std::string>> ListLatestSessionChatsId(const std::string& sessionId, int64_t limit);
  base::Result<std::vector<std::string>> ListSessionChatsIdBefore(const std::string& sessionId,
                                                                  const std::string& requestId, int64_t limit);
  base::Result<ChatRecord> GetRecordByParentToolCallId(const std::string& parentToolCallId);
  base::Status CreateChatMessage(const ChatMessage& message);
  base::Status CreateChatMessageWithoutHooks(const ChatMessage& message);
  base::Status UpdateChatMessageContent(const std::string& id, const std::string& content);
  base::Status UpdateChatMessageToolResult(const std::string& id, const std::string& sessionId,
                                           const std::string& toolResult);
  base::Status UpdateChatMessageTokenInfo(const std::string& id, const std::string& tokenInfo);
  base::Status UpdateChatMessageSummary(const std::string& id, const std::string& summary);
  base::Status UpdateChatMessageSummaryModified(const std::string& id, int64_t value);
  base::Status UpdateChatMessageSummaryTrigger(const std::string& id, int64_t value);
  base::Status RemoveChatMessageSummary(const std::string& id);

 private:
  // Records after the last clear marker, oldest first; only finished ones when `finishedOnly`.
  std::vector<ChatRecord> RecordsAfterLastClear(const std::string& sessionId, bool finishedOnly);
  std::vector<ChatSession> ProjectSessions(const std::string& projectUri, size_t limit);

  std::shared_ptr<storage::database::ChatSessionOrmTemplate> chatSessionTemplate;
  std::shared_ptr<storage::database::ChatRecordOrmTemplate> chatRecordOrmTemplate;
  std::shared_ptr<storage::database::ChatMessageOrmTemplate> chatMessageOrmTemplate;
};

// The process-wide store; null before InitSessionService.
std::shared_ptr<ChatSessionServiceManager> SessionServiceManager();

// Builds the store over the open database's access objects, empties the project URI map and starts the
// clean-up jobs: expired sessions at minute 0 of every third hour, the database compaction at 02:00.
// Called once by the "database" module; a later call replaces the store and its jobs.
void InitSessionService();

// The session id to project URI cache.
std::pair<std::string, bool> GetSessionProjectUri(const std::string& sessionId);
void SetSessionProjectUri(const std::string& sessionId, const std::string& uri);
void DelSessionProjectUri(const std::string& sessionId);

// The working-space service's clearing of one session (snapshots, files, memory), installed by
// InitWorkingSpaceService as its ClearSession. Null before the working space starts.
using WorkingSpaceSessionClear = std::function<void(const std::string& sessionId)>;
void SetWorkingSpaceSessionClear(WorkingSpaceSessionClear clear);

// Removes a deleted session's files: working space (when present), images, plans, offloads, hook
// transcripts (unless `keepTranscripts`) and the experts team folder. Each step logs its own failures.
void ClearSessionFiles(const std::string& sessionId, bool keepTranscripts = false);

// The bodies of the two timed jobs.
void ClearExpiredSessionsJob();
void DbVacuumJob();

}  // namespace kemor::chat::service
