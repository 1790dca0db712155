#pragma once
// Access objects of the chat sessions, records, messages, task trees and cached outside tokens.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/database/records.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::storage::database {

using base::Result;
using base::Status;

inline const std::string kSessionHistoryClear = "SESSION_HISTORY_CLEAR";

template <class... A>
class HookList {
 public:
  using Hook = std::function<Status(A...)>;
  void Add(Hook h) {
    std::lock_guard lk(mu_);
    hooks_.push_back(std::move(h));
  }
  std::vector<Hook> Snapshot() const {
    std::lock_guard lk(mu_);
    return hooks_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Hook> hooks_;
};

class ChatSessionOrmTemplate {
 public:
  explicit ChatSessionOrmTemplate(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

  void AddHookBeforeCreate(std::function<Status(const ChatSession&)> h) { before_create_.Add(std::move(h)); }
  void AddHookBeforeUpdate(std::function<Status(const ChatSession&)> h) { before_update_.Add(std::move(h)); }

  // sqlite::ErrNoRows when there is no such session.
  Result<ChatSession> GetChatSession(const std::string& session_id);
  std::vector<ChatSession> ListChatSessions(const std::string& user_id, const std::string& org_id);
  std::vector<ChatSession> ListV1ChatSessions(const std::string& user_id, const std::string& org_id);
  Status InsertChatSession(const ChatSession& s);
  Status UpdateChatSession(const ChatSession& s);
  Status UpdateChatSessionTitle(const std::string& session_id, const std::string& title);
  // An empty session (no error) when the id is empty or unknown.
  Result<ChatSession> GetSessionByParentToolCallId(const std::string& parent_tool_call_id);
  Result<std::vector<ChatSession>> GetExpiredChatSessions();
  // Deletes sessions older than six months with their records and messages (and the sub-sessions
  // of expired assistant sessions), in one transaction.
  Status ClearExpiredChatSessions();
  // Deletes the session with its records and messages and its sub-sessions, in one transaction.
  Status DeleteChatSession(const std::string& session_id);
  Result<std::vector<ChatSession>> GetUserChatSessions(const std::string& user_id);
  // Deletes every session of the user with its records and messages, in one transaction.
  Status ClearUserChatSessions(const std::string& user_id);
  Status DeleteSubSessionsByParentSessionId(const std::string& parent_session_id);

 private:
  std::vector<ChatSession> ListAndComplete(std::string_view sql, const std::string& user_id, const std::string& org_id);
  std::shared_ptr<sqlite::Pool> pool_;
  HookList<const ChatSession&> before_create_;
  HookList<const ChatSession&> before_update_;
};

class ChatRecordOrmTemplate {
 public:
  ChatRecordOrmTemplate(std::shared_ptr<sqlite::Pool> pool, std::shared_ptr<ChatSessionOrmTemplate> sessions)
      : pool_(std::move(pool)), sessions_(std::move(sessions)) {}

  void AddHookBeforeCreate(std::function<Status(const ChatRecord&)> h) { before_create_.Add(std::move(h)); }
  void AddHookBeforeUpdate(std::function<Status(const ChatRecord&)> h) { before_update_.Add(std::move(h)); }

  Status InsertChat(const ChatRecord& r);
  Status UpdateChat(const ChatRecord& r);
  Result<ChatRecord> GetChat(const ChatRecord& key);
  Status DeleteChat(const std::string& session_id, const std::string& request_id);
  Result<std::vector<ChatRecord>> GetSessionChats(const std::string& session_id, PageInfo page);
  Result<std::vector<ChatRecord>> GetSessionChatsForHistory(const std::string& session_id, PageInfo page);
  Result<std::vector<std::string>> ListSessionChatsIdBefore(const std::string& session_id, const std::string& request_id,
                                                            int64_t limit);
  Result<std::vector<std::string>> ListLatestSessionChatsId(const std::string& session_id, int64_t limit);
  Result<int64_t> CountSessionChats(const std::string& session_id);
  Result<ChatRecord> GetRecordByParentToolCallId(const std::string& parent_tool_call_id);

  // The page of the session's records read by `query` (session id, offset, count), with runs of
  // history-clear markers collapsed to their first marker.
  Result<std::vector<ChatRecord>> innerGetSessionChats(std::string_view query, const std::string& session_id,
                                                       PageInfo page);
  static const std::string kSessionChatsQuery;

 private:
  std::shared_ptr<sqlite::Pool> pool_;
  std::shared_ptr<ChatSessionOrmTemplate> sessions_;
  HookList<const ChatRecord&> before_create_;
  HookList<const ChatRecord&> before_update_;
};

class ChatMessageOrmTemplate {
 public:
  explicit ChatMessageOrmTemplate(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

  void AddHookBeforeCreate(std::function<Status(const ChatMessage&)> h) { before_create_.Add(std::move(h)); }
  void AddHookBeforeUpdate(std::function<Status(const std::string&, const std::string&, const std::string&)> h) {
    before_update_.Add(std::move(h));
  }

  Status InsertChatMessage(bool skip_hooks, const ChatMessage& m);
  Result<std::vector<ChatMessage>> ListChatMessageBySession(const std::string& session_id);
  Result<std::vector<ChatMessage>> ListChatMessageByRequest(const std::string& request_id);
  Result<std::vector<ChatMessage>> GetChatMessageById(const std::string& id);
  Status UpdateChatMessageToolResult(const std::string& id, const std::string& session_id, const std::string& tool_result);
  Status UpdateChatMessageContent(const std::string& id, const std::string& content);
  Status UpdateChatMessageTokenInfo(const std::string& id, const std::string& token_info);
  Status UpdateChatMessageSummary(const std::string& id, const std::string& summary);
  Status UpdateChatMessageSummaryModified(const std::string& id, int64_t value);
  Status UpdateChatMessageSummaryTrigger(const std::string& id, int64_t value);
  Status RemoveChatMessageSummary(const std::string& id);
  Status DeleteChatMessage(const std::string& session_id, const std::string& request_id);

 private:
  Result<std::vector<ChatMessage>> listChatMessage(std::string_view query, const sqlite::Args& args);
  std::shared_ptr<sqlite::Pool> pool_;
  HookList<const ChatMessage&> before_create_;
  HookList<const std::string&, const std::string&, const std::string&> before_update_;
};

class TaskTreeOrmTemplate {
 public:
  explicit TaskTreeOrmTemplate(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}
  Status InsertTaskTree(const TaskTree& t);
  Status UpdateTaskTree(const TaskTree& t);
  Result<TaskTree> GetTaskTreeBySessionId(const std::string& session_id);

 private:
  std::shared_ptr<sqlite::Pool> pool_;
};

class SupabaseTokenOrmTemplate {
 public:
  explicit SupabaseTokenOrmTemplate(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}
  // No token (and no error) when none is cached.
  Result<std::optional<SupabaseToken>> GetToken(const std::string& user_id, const std::string& org_id);
  Status UpsertToken(const SupabaseToken& t);

 private:
  std::shared_ptr<sqlite::Pool> pool_;
};

// Hooks run in a guarded background task on a copy of the written value; the write does not wait.
void AddAsyncHookBeforeCreateChatSession(std::function<Status(const ChatSession&)> h);
void AddAsyncHookBeforeUpdateChatSession(std::function<Status(const ChatSession&)> h);
void AddAsyncHookBeforeCreateChatRecord(std::function<Status(const ChatRecord&)> h);
void AddAsyncHookBeforeUpdateChatRecord(std::function<Status(const ChatRecord&)> h);
void AddAsyncHookBeforeCreateChatMessage(std::function<Status(const ChatMessage&)> h);
void AddAsyncHookBeforeUpdateChatMessage(
    std::function<Status(const std::string&, const std::string&, const std::string&)> h);

}  // namespace kemor::storage::database
