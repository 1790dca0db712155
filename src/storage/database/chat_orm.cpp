#include "storage/database/chat_orm.h"

#include <algorithm>

#include "base/clock.h"
#include "common/logging/logging.h"
#include "storage/database/database.h"
#include "storage/database/field_crypt.h"
#include "storage/database/mapper.h"
#include "core/stable/stable.h"

namespace kemor::storage::database {

namespace log = common::logging;

namespace {

constexpr std::string_view kSessionCols18 =
    "session_id, user_id, user_name, session_title, project_id, project_uri, project_name, gmt_create, gmt_modified, "
    "org_id, session_type, mode, version, preferred_model_info, stop_reason, extra, parent_session_id, "
    "parent_tool_call_id";
constexpr std::string_view kSessionCols13 =
    "session_id, user_id, user_name, session_title, project_id, project_uri, project_name, gmt_create, gmt_modified, "
    "org_id, session_type, mode, version";
constexpr std::string_view kRecordCols23 =
    "request_id, session_id, chat_task, chat_context, system_role_content, question, answer, like_status, gmt_create, "
    "gmt_modified, finish_status, filter_status, error_result, code_language, extra, session_type, summary, "
    "intention_type, reasoning_content, mode, chat_prompt, parent_session_id, parent_tool_call_id";
constexpr std::string_view kRecordCols16 =
    "request_id, session_id, chat_task, chat_context, question, like_status, gmt_create, gmt_modified, finish_status, "
    "filter_status, error_result, code_language, extra, session_type, intention_type, mode";
constexpr std::string_view kExpired =
    "datetime(gmt_modified / 1000, 'unixepoch', 'localtime') < date('now', '-6 months')";

int64_t NowMillis() { return base::UnixMillis(base::Now()); }

Status ToStatus(const base::Result<int64_t>& r) {
  if (!r) return std::unexpected(r.error());
  return base::Ok();
}

template <class T>
void RunHooks(const std::vector<std::function<Status(const T&)>>& hooks, const T& v, std::string_view what,
              const std::string& session_id) {
  for (const auto& h : hooks) {
    if (auto s = h(v); !s) log::Warnf("{} hook error. sessionId: {}, error: {}", what, session_id, s.error());
  }
}

Result<std::vector<std::string>> SelectIds(sqlite::Conn& c, std::string_view sql, const sqlite::Args& args) {
  std::vector<std::string> ids;
  auto s = c.Query(sql, args, [&](const sqlite::Stmt& st) -> Status {
    ids.push_back(st.Text(0));
    return base::Ok();
  });
  if (!s) return std::unexpected(s.error());
  return ids;
}

// Deletes the sub-sessions of `parent` with their messages and records, on `c`.
Status DeleteSubSessions(sqlite::Conn& c, const std::string& parent) {
  if (parent.empty()) return base::Ok();
  auto ids = SelectIds(c, "SELECT session_id FROM chat_session WHERE parent_session_id = ?", {parent});
  if (!ids) {
    log::Errorf("Query sub sessions error. parentSessionId: {}, error: {}", parent, ids.error());
    return std::unexpected(ids.error());
  }
  if (ids->empty()) {
    log::Debugf("No sub sessions found for parent session: {}", parent);
    return base::Ok();
  }
  log::Infof("[SessionCleanup] Deleting {} sub sessions for parent session: {}, sub session ids: [{}]", ids->size(),
             parent, fmt::join(*ids, " "));
  std::string marks;
  sqlite::Args args;
  for (const auto& id : *ids) {
    if (!marks.empty()) marks += ",";
    marks += "?";
    args.emplace_back(id);
  }
  auto m = c.Exec(fmt::format("DELETE FROM chat_message WHERE session_id IN ({})", marks), args);
  if (!m) {
    log::Errorf("Delete sub session messages error. parentSessionId: {}, error: {}", parent, m.error());
    return std::unexpected(m.error());
  }
  if (*m > 0) log::Debugf("Deleted {} chat messages for sub sessions of parent: {}", *m, parent);
  auto r = c.Exec("DELETE FROM chat_record WHERE parent_session_id = ?", {parent});
  if (!r) {
    log::Errorf("Delete sub session records error. parentSessionId: {}, error: {}", parent, r.error());
    return std::unexpected(r.error());
  }
  if (*r > 0) log::Debugf("Deleted {} chat records for sub sessions of parent: {}", *r, parent);
  auto s = c.Exec("DELETE FROM chat_session WHERE parent_session_id = ?", {parent});
  if (!s) {
    log::Errorf("Delete sub sessions error. parentSessionId: {}, error: {}", parent, s.error());
    return std::unexpected(s.error());
  }
  if (*s > 0) log::Infof("[SessionCleanup] Successfully deleted {} sub sessions for parent: {}", *s, parent);
  return base::Ok();
}

// Deletes the sessions matching `where` with their records and messages, then the sub-sessions of
// `assistant_ids`, on `c`. Returns the number of sessions deleted.
Result<int64_t> DeleteSessionsWhere(sqlite::Conn& c, std::string_view where, const sqlite::Args& args,
                                    const std::vector<std::string>& assistant_ids) {
  auto m = c.Exec(fmt::format("DELETE FROM chat_message WHERE session_id IN (SELECT session_id FROM chat_session WHERE {})",
                              where),
                  args);
  if (!m) return std::unexpected(m.error());
  auto r = c.Exec(fmt::format("DELETE FROM chat_record WHERE session_id IN (SELECT session_id FROM chat_session WHERE {})",
                              where),
                  args);
  if (!r) return std::unexpected(r.error());
  auto n = c.Exec(fmt::format("DELETE FROM chat_session WHERE {}", where), args);
  if (!n) return std::unexpected(n.error());
  for (const auto& id : assistant_ids) KEMOR_TRY(DeleteSubSessions(c, id));
  return *n;
}

}  // namespace

// ---- sessions ----

Result<ChatSession> ChatSessionOrmTemplate::GetChatSession(const std::string& session_id) {
  auto s = SelectOne(*pool_, ChatSessionTable(),
                     fmt::format("SELECT {} FROM chat_session WHERE session_id=? limit 1", kSessionCols18), {session_id});
  if (!s && !s.error().Is(sqlite::ErrNoRows)) {
    log::Errorf("Get chat session error. sessionId: {}, error: {}", session_id, s.error());
  }
  return s;
}

std::vector<ChatSession> ChatSessionOrmTemplate::ListAndComplete(std::string_view sql, const std::string& user_id,
                                                                 const std::string& org_id) {
  auto list = Select(*pool_, ChatSessionTable(), sql, {user_id, org_id});
  if (!list) {
    log::Errorf("Get chat session list error. error: {}", list.error());
    return {};
  }
  ChatRecordOrmTemplate records(pool_, nullptr);
  for (auto& s : *list) {
    auto first = records.GetSessionChatsForHistory(s.sessionId, PageInfo{1, 1});
    if (first && !first->empty()) {
      s.mode = first->front().mode;
      s.chatRecords = {first->front()};
    }
  }
  return std::move(*list);
}

std::vector<ChatSession> ChatSessionOrmTemplate::ListChatSessions(const std::string& user_id, const std::string& org_id) {
  return ListAndComplete(
      "SELECT session_id, user_id, user_name, session_title, project_id, project_uri, project_name, gmt_create, "
      "gmt_modified, org_id, session_type, mode, version, preferred_model_info FROM chat_session where mode != "
      "'agent_sub' and session_type NOT IN ('inline', 'quest','experts_add_user_message') and user_id=? and org_id=? "
      "order by gmt_modified desc limit 60",
      user_id, org_id);
}

std::vector<ChatSession> ChatSessionOrmTemplate::ListV1ChatSessions(const std::string& user_id,
                                                                    const std::string& org_id) {
  return ListAndComplete(fmt::format("SELECT {} FROM chat_session WHERE user_id=? and org_id=? and session_type IN "
                                     "('', 'chat', 'developer') order by gmt_modified desc limit 60",
                                     kSessionCols13),
                         user_id, org_id);
}

Status ChatSessionOrmTemplate::InsertChatSession(const ChatSession& s) {
  ChatSession copy = s;
  RunHooks(before_create_.Snapshot(), copy, "Insert chat session", copy.sessionId);
  auto r = Insert(*pool_, ChatSessionTable(), copy);
  if (!r) log::Errorf("Create chat session error. error: {}", r.error());
  return r;
}

Status ChatSessionOrmTemplate::UpdateChatSession(const ChatSession& s) {
  ChatSession copy = s;
  RunHooks(before_update_.Snapshot(), copy, "Insert chat session", copy.sessionId);
  auto r = Update(*pool_, ChatSessionTable(), copy);
  if (!r) log::Errorf("Update chat session error. error: {}", r.error());
  return r;
}

Status ChatSessionOrmTemplate::UpdateChatSessionTitle(const std::string& session_id, const std::string& title) {
  auto r = pool_->Exec("update chat_session set session_title = ? where session_id =?", {title, session_id});
  if (!r) log::Errorf("Update chat session error. session_id: {}, error: {}", session_id, r.error());
  return ToStatus(r);
}

Result<ChatSession> ChatSessionOrmTemplate::GetSessionByParentToolCallId(const std::string& id) {
  if (id.empty()) return ChatSession{};
  auto s = SelectOne(*pool_, ChatSessionTable(),
                     fmt::format("SELECT {} FROM chat_session WHERE parent_tool_call_id=? limit 1", kSessionCols18), {id});
  if (!s) {
    if (s.error().Is(sqlite::ErrNoRows)) return ChatSession{};
    log::Errorf("Get chat session by parent tool call id error. parentToolCallId: {}, error: {}", id, s.error());
  }
  return s;
}

Result<std::vector<ChatSession>> ChatSessionOrmTemplate::GetExpiredChatSessions() {
  auto r = Select(*pool_, ChatSessionTable(), fmt::format("SELECT {} FROM chat_session WHERE {}", kSessionCols13, kExpired),
                  {});
  if (!r) log::Errorf("Get expired chat sessions error. error={}", r.error());
  return r;
}

Status ChatSessionOrmTemplate::ClearExpiredChatSessions() {
  return pool_->Transaction([&](sqlite::Conn& c) -> Status {
    auto ids = SelectIds(c, fmt::format("SELECT session_id FROM chat_session WHERE session_type = 'assistant' AND {}", kExpired),
                         {});
    if (!ids) {
      log::Errorf("Query expired assistant chat sessions error. error={}", ids.error());
      return std::unexpected(ids.error());
    }
    auto n = DeleteSessionsWhere(c, kExpired, {}, *ids);
    if (!n) {
      log::Errorf("Clear expired chat sessions error. error={}", n.error());
      return std::unexpected(n.error());
    }
    log::Infof("Cleared {} expired chat sessions", *n);
    return base::Ok();
  });
}

Status ChatSessionOrmTemplate::DeleteChatSession(const std::string& session_id) {
  auto s = pool_->Transaction([&](sqlite::Conn& c) -> Status {
    auto n = DeleteSessionsWhere(c, "session_id=?", {session_id}, {session_id});
    if (!n) return std::unexpected(n.error());
    return base::Ok();
  });
  if (!s) log::Errorf("Delete chat session error. sessionId: {}, error: {}", session_id, s.error());
  return s;
}

Result<std::vector<ChatSession>> ChatSessionOrmTemplate::GetUserChatSessions(const std::string& user_id) {
  return Select(*pool_, ChatSessionTable(), fmt::format("SELECT {} FROM chat_session WHERE user_id=?", kSessionCols18),
                {user_id});
}

Status ChatSessionOrmTemplate::ClearUserChatSessions(const std::string& user_id) {
  return pool_->Transaction([&](sqlite::Conn& c) -> Status {
    auto ids = SelectIds(c, "SELECT session_id FROM chat_session WHERE user_id=? AND session_type = 'assistant'", {user_id});
    if (!ids) {
      log::Errorf("Query user assistant chat sessions error. userId: {}, error: {}", user_id, ids.error());
      return std::unexpected(ids.error());
    }
    auto n = DeleteSessionsWhere(c, "user_id=?", {user_id}, *ids);
    if (!n) {
      log::Errorf("Delete chat session error. userId: {}, error: {}", user_id, n.error());
      return std::unexpected(n.error());
    }
    return base::Ok();
  });
}

Status ChatSessionOrmTemplate::DeleteSubSessionsByParentSessionId(const std::string& parent) {
  if (parent.empty()) return base::Ok();
  return pool_->Transaction([&](sqlite::Conn& c) { return DeleteSubSessions(c, parent); });
}

// ---- records ----

const std::string ChatRecordOrmTemplate::kSessionChatsQuery =
    fmt::format("SELECT {} FROM chat_record WHERE session_id=? order by gmt_create asc limit ?,?", kRecordCols23);

Status ChatRecordOrmTemplate::InsertChat(const ChatRecord& r) {
  ChatRecord copy = r;
  RunHooks(before_create_.Snapshot(), copy, "Insert chat", copy.sessionId);
  if (auto e = encryptRecord(&copy); !e) {
    log::Errorf("Encrpyt chat record error. requestId: {}, error: {}", copy.requestId, e.error());
    return e;
  }
  auto s = Insert(*pool_, ChatRecordTable(), copy);
  if (!s) log::Errorf("Create chat record error. requestId: {}, error: {}", copy.requestId, s.error());
  return s;
}

Status ChatRecordOrmTemplate::UpdateChat(const ChatRecord& r) {
  ChatRecord copy = r;
  RunHooks(before_update_.Snapshot(), copy, "Update chat", copy.sessionId);
  if (auto e = encryptRecord(&copy); !e) {
    log::Errorf("Encrpyt chat record error when update chat. requestId: {}, error: {}", copy.requestId, e.error());
    return e;
  }
  if (auto s = Update(*pool_, ChatRecordTable(), copy); !s) {
    log::Errorf("Update chat record error. requestId: {}, error: {}", copy.requestId, s.error());
    return s;
  }
  if (!sessions_) return base::Ok();
  auto session = sessions_->GetChatSession(copy.sessionId);
  if (!session) return base::Ok();
  session->gmtModified = NowMillis();
  return sessions_->UpdateChatSession(*session);
}

Result<ChatRecord> ChatRecordOrmTemplate::GetChat(const ChatRecord& key) {
  auto r = SelectOne(*pool_, ChatRecordTable(),
                     fmt::format("SELECT {} FROM chat_record WHERE session_id=? and request_id=? limit 1", kRecordCols23),
                     {key.sessionId, key.requestId});
  if (!r) {
    log::Errorf("Get chat record error. requestId: {}, error: {}", key.requestId, r.error());
    return r;
  }
  if (auto d = decryptRecord(&*r); !d) {
    log::Errorf("Decrypt chat record error. requestId: {}, error: {}", key.requestId, d.error());
    return std::unexpected(d.error());
  }
  return r;
}

Status ChatRecordOrmTemplate::DeleteChat(const std::string& session_id, const std::string& request_id) {
  log::Debugf("delete chat. sessionId: {}, requestId: {}", session_id, request_id);
  auto r = pool_->Exec("delete from chat_record where session_id=? and request_id=?", {session_id, request_id});
  if (!r) log::Errorf("Delete chat record error. sessionId: {}, request_id: {}, error: {}", session_id, request_id, r.error());
  return ToStatus(r);
}

Result<std::vector<ChatRecord>> ChatRecordOrmTemplate::innerGetSessionChats(std::string_view query,
                                                                            const std::string& session_id,
                                                                            PageInfo page) {
  const int64_t offset = page.Size * std::max<int64_t>(page.Page - 1, 0);
  auto rows = Select(*pool_, ChatRecordTable(), query, {session_id, offset, page.Size});
  if (!rows) {
    log::Errorf("Get chat records error. sessionId: {}, error: {}", session_id, rows.error());
    return rows;
  }
  std::vector<ChatRecord> kept;
  for (auto& r : *rows) {
    if (r.chatTask == kSessionHistoryClear && !kept.empty() && kept.back().chatTask == kSessionHistoryClear) continue;
    kept.push_back(std::move(r));
  }
  for (auto& r : kept) {
    // Rows written before encryption existed keep their plain text.
    if (auto d = decryptRecord(&r); !d) {
      log::Warnf("decrypt record error. record requestId: {}, err: {}", r.requestId, d.error());
    }
  }
  return kept;
}

Result<std::vector<ChatRecord>> ChatRecordOrmTemplate::GetSessionChats(const std::string& session_id, PageInfo page) {
  return innerGetSessionChats(kSessionChatsQuery, session_id, page);
}

Result<std::vector<ChatRecord>> ChatRecordOrmTemplate::GetSessionChatsForHistory(const std::string& session_id,
                                                                                 PageInfo page) {
  static const std::string q =
      fmt::format("SELECT {} FROM chat_record WHERE session_id=? order by gmt_create asc limit ?,?", kRecordCols16);
  return innerGetSessionChats(q, session_id, page);
}

Result<std::vector<std::string>> ChatRecordOrmTemplate::ListSessionChatsIdBefore(const std::string& session_id,
                                                                                const std::string& request_id,
                                                                                int64_t limit) {
  auto l = pool_->Acquire();
  if (!l) return std::unexpected(l.error());
  auto ids = SelectIds(**l,
                       "SELECT request_id FROM chat_record WHERE session_id = ? AND gmt_create < (SELECT gmt_create FROM "
                       "chat_record WHERE request_id = ? AND session_id = ? ) ORDER BY gmt_create DESC LIMIT ?",
                       {session_id, request_id, session_id, limit});
  if (!ids) log::Errorf("Fail to list chat records sessionId: {}, error: {}", session_id, ids.error());
  return ids;
}

Result<std::vector<std::string>> ChatRecordOrmTemplate::ListLatestSessionChatsId(const std::string& session_id,
                                                                                int64_t limit) {
  auto l = pool_->Acquire();
  if (!l) return std::unexpected(l.error());
  auto ids = SelectIds(**l, "SELECT request_id FROM chat_record WHERE session_id = ? ORDER BY gmt_create DESC LIMIT ?",
                       {session_id, limit});
  if (!ids) log::Errorf("Fail to list latest chat records sessionId: {}, error: {}", session_id, ids.error());
  return ids;
}

Result<int64_t> ChatRecordOrmTemplate::CountSessionChats(const std::string& session_id) {
  auto n = pool_->QueryInt("SELECT COUNT(*) FROM chat_record WHERE session_id = ?", {session_id});
  if (!n) log::Errorf("Count session chats error. sessionId: {}, error: {}", session_id, n.error());
  return n;
}

Result<ChatRecord> ChatRecordOrmTemplate::GetRecordByParentToolCallId(const std::string& id) {
  if (id.empty()) return ChatRecord{};
  auto r = SelectOne(*pool_, ChatRecordTable(),
                     "SELECT request_id, session_id, parent_session_id, parent_tool_call_id, extra FROM chat_record "
                     "WHERE parent_tool_call_id=? limit 1",
                     {id});
  if (!r) {
    if (r.error().Is(sqlite::ErrNoRows)) return ChatRecord{};
    log::Errorf("Get chat record by parent tool call id error. parentToolCallId: {}, error: {}", id, r.error());
    return r;
  }
  if (auto d = decryptRecord(&*r); !d) {
    log::Errorf("Decrypt chat record error. parentToolCallId: {}, error: {}", id, d.error());
    return std::unexpected(d.error());
  }
  return r;
}

// ---- messages ----

Status ChatMessageOrmTemplate::InsertChatMessage(bool skip_hooks, const ChatMessage& m) {
  ChatMessage copy = m;
  if (!skip_hooks) RunHooks(before_create_.Snapshot(), copy, "Insert chat", copy.sessionId);
  auto enc = doEncrypt(copy.content);
  if (!enc) {
    log::Errorf("Create chat message error. requestId: {}, error: {}", copy.requestId, enc.error());
    return std::unexpected(enc.error().Wrap("failed to insert chat message to database"));
  }
  copy.content = std::move(*enc);
  if (auto s = Insert(*pool_, ChatMessageTable(), copy); !s) {
    log::Errorf("Create chat message error. requestId: {}, error: {}", copy.requestId, s.error());
    return std::unexpected(s.error().Wrap("failed to insert chat message to database"));
  }
  return base::Ok();
}

Result<std::vector<ChatMessage>> ChatMessageOrmTemplate::listChatMessage(std::string_view query, const sqlite::Args& args) {
  auto rows = Select(*pool_, ChatMessageTable(), query, args);
  if (!rows) {
    log::Errorf("Get chatmessage list error. error: {}", rows.error());
    return rows;
  }
  for (auto& m : *rows) {
    auto d = doDecrypt(m.content);
    if (!d) {
      log::Errorf("Failed to decrypt message content, error: {}", d.error());
      continue;
    }
    m.content = std::move(*d);
  }
  std::stable_sort(rows->begin(), rows->end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.gmtCreate < b.gmtCreate; });
  return rows;
}

Result<std::vector<ChatMessage>> ChatMessageOrmTemplate::ListChatMessageBySession(const std::string& session_id) {
  return listChatMessage(
      "SELECT id,session_id,request_id,role,content,summary,tool_result,token_info,gmt_create,summary_modified,"
      "summary_trigger,extra FROM chat_message where session_id=? order by gmt_create",
      {session_id});
}

Result<std::vector<ChatMessage>> ChatMessageOrmTemplate::ListChatMessageByRequest(const std::string& request_id) {
  return listChatMessage(
      "SELECT id,session_id,request_id,role,content,summary,tool_result,token_info,model_info,gmt_create,"
      "summary_modified,summary_trigger,extra FROM chat_message where request_id=? order by gmt_create",
      {request_id});
}

Result<std::vector<ChatMessage>> ChatMessageOrmTemplate::GetChatMessageById(const std::string& id) {
  return listChatMessage(
      "SELECT id,session_id,request_id,role,content,summary,tool_result,token_info,model_info,gmt_create,"
      "summary_modified,summary_trigger,extra FROM chat_message where id=? order by gmt_create",
      {id});
}

Status ChatMessageOrmTemplate::UpdateChatMessageToolResult(const std::string& id, const std::string& session_id,
                                                           const std::string& tool_result) {
  for (const auto& h : before_update_.Snapshot()) {
    if (auto s = h(id, session_id, tool_result); !s) {
      log::Warnf("Insert chat hook error. sessionId: {}, error: {}", session_id, s.error());
    }
  }
  auto r = pool_->Exec("UPDATE chat_message SET tool_result = ? WHERE id = ?", {tool_result, id});
  if (!r) {
    log::Errorf("Update chat message tool result error. id: {}, error: {}", id, r.error());
    return std::unexpected(r.error());
  }
  log::Infof("Successfully updated tool result for chat message with id: {}", id);
  return base::Ok();
}

Status ChatMessageOrmTemplate::UpdateChatMessageContent(const std::string& id, const std::string& content) {
  auto enc = doEncrypt(content);
  if (!enc) {
    log::Errorf("Update chat message content error. id: {}, error: {}", id, enc.error());
    return std::unexpected(enc.error());
  }
  auto r = pool_->Exec("UPDATE chat_message SET content = ? WHERE id = ?", {*enc, id});
  if (!r) log::Errorf("Update chat message content error. id: {}, error: {}", id, r.error());
  return ToStatus(r);
}

Status ChatMessageOrmTemplate::UpdateChatMessageTokenInfo(const std::string& id, const std::string& token_info) {
  auto r = pool_->Exec("UPDATE chat_message SET token_info = ? WHERE id = ?", {token_info, id});
  if (!r) log::Errorf("Update chat message tokenInfo error. id: {}, error: {}", id, r.error());
  return ToStatus(r);
}

Status ChatMessageOrmTemplate::UpdateChatMessageSummary(const std::string& id, const std::string& summary) {
  auto r = pool_->Exec("UPDATE chat_message SET summary = ? WHERE id = ?", {summary, id});
  if (!r) {
    log::Errorf("Update chat message summary error. id: {}, error: {}", id, r.error());
    return std::unexpected(r.error());
  }
  log::Infof("Successfully updated summary for chat message with id: {}", id);
  return base::Ok();
}

Status ChatMessageOrmTemplate::UpdateChatMessageSummaryModified(const std::string& id, int64_t value) {
  auto r = pool_->Exec("UPDATE chat_message SET summary_modified = ? WHERE id = ?", {value, id});
  if (!r) {
    log::Errorf("Update chat message summary_modified error. id: {}, error: {}", id, r.error());
    return std::unexpected(r.error());
  }
  log::Infof("Successfully updated summary_modified for chat message with id: {}", id);
  return base::Ok();
}

Status ChatMessageOrmTemplate::UpdateChatMessageSummaryTrigger(const std::string& id, int64_t value) {
  auto r = pool_->Exec("UPDATE chat_message SET summary_trigger = ? WHERE id = ?", {value, id});
  if (!r) {
    log::Errorf("Update chat message summary_trigger error. id: {}, error: {}", id, r.error());
    return std::unexpected(r.error());
  }
  log::Infof("Successfully updated summary_trigger for chat message with id: {}", id);
  return base::Ok();
}

Status ChatMessageOrmTemplate::RemoveChatMessageSummary(const std::string& id) {
  auto r = pool_->Exec("UPDATE chat_message SET summary = '' WHERE id = ?", {id});
  if (!r) {
    log::Errorf("Remove chat message summary error. id: {}, error: {}", id, r.error());
    return std::unexpected(r.error());
  }
  log::Infof("Successfully removed summary for chat message with id: {}", id);
  return base::Ok();
}

Status ChatMessageOrmTemplate::DeleteChatMessage(const std::string& session_id, const std::string& request_id) {
  log::Debugf("delete chat_message. sessionId: {}, requestId: {}", session_id, request_id);
  auto r = pool_->Exec("delete from chat_message where session_id=? and request_id=?", {session_id, request_id});
  if (!r) {
    log::Errorf("Delete chat_message error. sessionId: {}, request_id: {}, error: {}", session_id, request_id, r.error());
  }
  return ToStatus(r);
}

// ---- task trees ----

Status TaskTreeOrmTemplate::InsertTaskTree(const TaskTree& t) {
  TaskTree copy = t;
  if (auto e = encryptTaskTree(&copy); !e) {
    log::Errorf("Encrypt task tree error. sessionId: {}, error: {}", copy.sessionId, e.error());
    return e;
  }
  auto s = Insert(*pool_, TaskTreeTable(), copy);
  if (!s) log::Errorf("create task t. error: {}", s.error());
  return s;
}

Status TaskTreeOrmTemplate::UpdateTaskTree(const TaskTree& t) {
  TaskTree copy = t;
  if (auto e = encryptTaskTree(&copy); !e) {
    log::Errorf("Encrypt task tree error when update. sessionId: {}, error: {}", copy.sessionId, e.error());
    return e;
  }
  copy.gmtModified = NowMillis();
  auto s = Update(*pool_, TaskTreeTable(), copy);
  if (!s) log::Errorf("update task tree error. error: {}", s.error());
  return s;
}

Result<TaskTree> TaskTreeOrmTemplate::GetTaskTreeBySessionId(const std::string& session_id) {
  auto t = SelectOne(*pool_, TaskTreeTable(),
                     "SELECT session_id, task_tree_json, gmt_create, gmt_modified FROM task_tree WHERE session_id=? LIMIT 1",
                     {session_id});
  if (!t) {
    if (!t.error().Is(sqlite::ErrNoRows)) log::Errorf("get task tree by session error. error: {}", t.error());
    return t;
  }
  if (auto d = decryptTaskTree(&*t); !d) {
    log::Errorf("Decrypt task tree error. sessionId: {}, error: {}", session_id, d.error());
    return std::unexpected(d.error());
  }
  return t;
}

// ---- tokens ----

Result<std::optional<SupabaseToken>> SupabaseTokenOrmTemplate::GetToken(const std::string& user_id,
                                                                        const std::string& org_id) {
  auto t = SelectOne(*pool_, SupabaseTokenTable(),
                     "SELECT user_id, org_id, access_token, expires_at, gmt_create, gmt_modified FROM supabase_token WHERE "
                     "user_id=? AND org_id=?",
                     {user_id, org_id});
  if (!t) {
    if (t.error().Is(sqlite::ErrNoRows)) return std::optional<SupabaseToken>();
    return std::unexpected(t.error());
  }
  auto d = doDecrypt(t->AccessToken);
  if (!d) {
    log::Warnf("Failed to decrypt supabase token for user={} org={}: {}", user_id, org_id, d.error());
    return std::unexpected(d.error());
  }
  t->AccessToken = std::move(*d);
  return std::optional<SupabaseToken>(std::move(*t));
}

Status SupabaseTokenOrmTemplate::UpsertToken(const SupabaseToken& t) {
  auto enc = doEncrypt(t.AccessToken);
  if (!enc) return std::unexpected(enc.error().Wrap("failed to encrypt supabase token"));
  const int64_t now = NowMillis();
  auto r = pool_->Exec(
      "INSERT OR REPLACE INTO supabase_token (user_id, org_id, access_token, expires_at, gmt_create, gmt_modified) "
      "VALUES (?, ?, ?, ?, COALESCE((SELECT gmt_create FROM supabase_token WHERE user_id=? AND org_id=?), ?), ?)",
      {t.UserId, t.OrgId, *enc, t.ExpiresAt, t.UserId, t.OrgId, now, now});
  if (!r) log::Errorf("Failed to upsert supabase token for user={} org={}: {}", t.UserId, t.OrgId, r.error());
  return ToStatus(r);
}

// ---- asynchronous hooks ----

namespace {

template <class T>
std::function<Status(const T&)> Async(std::function<Status(const T&)> h, std::string scene) {
  return [h = std::move(h), scene = std::move(scene)](const T& v) -> Status {
    core::stable::GoSafe(
        base::Background(),
        [h, scene, copy = v] {
          if (auto s = h(copy); !s) log::Errorf("Failed to execute {} hook: {}", scene, s.error());
        },
        scene);
    return base::Ok();
  };
}

}  // namespace

void AddAsyncHookBeforeCreateChatSession(std::function<Status(const ChatSession&)> h) {
  if (auto t = ChatSessionTemplate()) t->AddHookBeforeCreate(Async(std::move(h), "databaseHookBeforeCreateChatSession"));
}
void AddAsyncHookBeforeUpdateChatSession(std::function<Status(const ChatSession&)> h) {
  if (auto t = ChatSessionTemplate()) t->AddHookBeforeUpdate(Async(std::move(h), "databaseHookBeforeUpdateChatSession"));
}
void AddAsyncHookBeforeCreateChatRecord(std::function<Status(const ChatRecord&)> h) {
  if (auto t = ChatRecordTemplate()) t->AddHookBeforeCreate(Async(std::move(h), "databaseHookBeforeCreateChatRecord"));
}
void AddAsyncHookBeforeUpdateChatRecord(std::function<Status(const ChatRecord&)> h) {
  if (auto t = ChatRecordTemplate()) t->AddHookBeforeUpdate(Async(std::move(h), "databaseHookBeforeUpdateChatRecord"));
}
void AddAsyncHookBeforeCreateChatMessage(std::function<Status(const ChatMessage&)> h) {
  if (auto t = ChatMessageTemplate()) t->AddHookBeforeCreate(Async(std::move(h), "databaseHookBeforeCreateChatMessage"));
}
void AddAsyncHookBeforeUpdateChatMessage(
    std::function<Status(const std::string&, const std::string&, const std::string&)> h) {
  auto t = ChatMessageTemplate();
  if (!t) return;
  const std::string scene = "databaseHookBeforeUpdateChatMessage";
  t->AddHookBeforeUpdate([h = std::move(h), scene](const std::string& id, const std::string& sid,
                                                   const std::string& result) -> Status {
    core::stable::GoSafe(
        base::Background(),
        [h, scene, id, sid, result] {
          if (auto s = h(id, sid, result); !s) log::Errorf("Failed to execute {} hook: {}", scene, s.error());
        },
        scene);
    return base::Ok();
  });
}

}  // namespace kemor::storage::database
