#include "storage/database/records.h"

#include <nlohmann/json.hpp>

namespace kemor::storage::database {

using nlohmann::json;

const Table<ChatSession>& ChatSessionTable() {
  using R = ChatSession;
  static const Table<R> t{"chat_session",
                          {"session_id"},
                          {{"session_id", &R::SessionId},
                           {"user_id", &R::UserID},
                           {"user_name", &R::UserName},
                           {"session_title", &R::SessionTitle},
                           {"project_id", &R::ProjectId},
                           {"project_uri", &R::ProjectURI},
                           {"project_name", &R::ProjectName},
                           {"gmt_create", &R::GmtCreate},
                           {"gmt_modified", &R::GmtModified},
                           {"org_id", &R::OrgID},
                           {"session_type", &R::SessionType},
                           {"mode", &R::Mode},
                           {"version", &R::Version},
                           {"preferred_model_info", &R::PreferredModelInfo},
                           {"stop_reason", &R::StopReason},
                           {"extra", &R::Extra},
                           {"parent_session_id", &R::ParentSessionId},
                           {"parent_tool_call_id", &R::ParentToolCallId}}};
  return t;
}

const Table<ChatRecord>& ChatRecordTable() {
  using R = ChatRecord;
  static const Table<R> t{"chat_record",
                          {"request_id"},
                          {{"request_id", &R::RequestId},
                           {"session_id", &R::SessionId},
                           {"chat_task", &R::ChatTask},
                           {"chat_context", &R::ChatContext},
                           {"system_role_content", &R::SystemRoleContent},
                           {"question", &R::Question},
                           {"answer", &R::Answer},
                           {"like_status", &R::LikeStatus},
                           {"gmt_create", &R::GmtCreate},
                           {"gmt_modified", &R::GmtModified},
                           {"finish_status", &R::FinishStatus},
                           {"filter_status", &R::FilterStatus},
                           {"error_result", &R::ErrorResult},
                           {"code_language", &R::CodeLanguage},
                           {"extra", &R::Extra},
                           {"session_type", &R::SessionType},
                           {"summary", &R::Summary},
                           {"intention_type", &R::IntentionType},
                           {"reasoning_content", &R::ReasoningContent},
                           {"mode", &R::Mode},
                           {"chat_prompt", &R::ChatPrompt},
                           {"parent_session_id", &R::ParentSessionId},
                           {"parent_tool_call_id", &R::ParentToolCallId}}};
  return t;
}

const Table<ChatMessage>& ChatMessageTable() {
  using R = ChatMessage;
  static const Table<R> t{"chat_message",
                          {"id"},
                          {{"id", &R::Id},
                           {"session_id", &R::SessionId},
                           {"request_id", &R::RequestId},
                           {"role", &R::Role},
                           {"content", &R::Content},
                           {"summary", &R::Summary},
                           {"summary_modified", &R::SummaryModified},
                           {"summary_trigger", &R::SummaryTrigger},
                           {"tool_result", &R::ToolResult},
                           {"token_info", &R::TokenInfo},
                           {"model_info", &R::ModelInfo},
                           {"extra", &R::Extra},
                           {"gmt_create", &R::GmtCreate}}};
  return t;
}

const Table<Snapshot>& SnapshotTable() {
  using R = Snapshot;
  static const Table<R> t{"chat_snapshot",
                          {"snapshot_id"},
                          {{"snapshot_id", &R::Id},
                           {"session_id", &R::SessionId},
                           {"chat_record_id", &R::ChatRecordId},
                           {"status", &R::Status},
                           {"name", &R::Name},
                           {"description", &R::Description},
                           {"gmt_create", &R::GmtCreate},
                           {"gmt_modified", &R::GmtModified}}};
  return t;
}

const Table<WorkingSpaceFile>& WorkingSpaceFileTable() {
  using R = WorkingSpaceFile;
  static const Table<R> t{"chat_working_space_file",
                          {"item_id"},
                          {{"item_id", &R::Id},
                           {"session_id", &R::SessionId},
                           {"snapshot_id", &R::SnapshotId},
                           {"file_id", &R::FileId},
                           {"content_type", &R::ContentType},
                           {"type", &R::Type},
                           {"key", &R::Key},
                           {"status", &R::Status},
                           {"mode", &R::Mode},
                           {"version", &R::Version},
                           {"local_id", &R::LocalId},
                           {"language", &R::Language},
                           {"extra", &R::Extra},
                           {"gmt_create", &R::GmtCreate},
                           {"gmt_modified", &R::GmtModified}}};
  return t;
}

const Table<WorkingSpaceFileReference>& WorkingSpaceFileReferenceTable() {
  using R = WorkingSpaceFileReference;
  static const Table<R> t{"chat_working_space_file_reference",
                          {"id"},
                          {{"id", &R::Id},
                           {"item_id", &R::ItemId},
                           {"snapshot_id", &R::SnapshotId},
                           {"file_id", &R::FileId},
                           {"mode", &R::Mode}}};
  return t;
}

const Table<TaskTree>& TaskTreeTable() {
  using R = TaskTree;
  static const Table<R> t{"task_tree",
                          {"session_id"},
                          {{"session_id", &R::SessionId},
                           {"task_tree_json", &R::TaskTreeJSON},
                           {"gmt_create", &R::GmtCreate},
                           {"gmt_modified", &R::GmtModified}}};
  return t;
}

const Table<SupabaseToken>& SupabaseTokenTable() {
  using R = SupabaseToken;
  static const Table<R> t{"supabase_token",
                          {"user_id", "org_id"},
                          {{"user_id", &R::UserId},
                           {"org_id", &R::OrgId},
                           {"access_token", &R::AccessToken},
                           {"expires_at", &R::ExpiresAt},
                           {"gmt_create", &R::GmtCreate},
                           {"gmt_modified", &R::GmtModified}}};
  return t;
}

// ---- JSON ----

namespace {

template <class T>
void Get(const json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
}

}  // namespace

void to_json(json& j, const ChatRecord& r) {
  j = json{{"requestId", r.RequestId},
           {"sessionId", r.SessionId},
           {"chatTask", r.ChatTask},
           {"chatContext", r.ChatContext},
           {"systemRoleContent", r.SystemRoleContent},
           {"question", r.Question},
           {"answer", r.Answer},
           {"likeStatus", r.LikeStatus},
           {"gmtCreate", r.GmtCreate},
           {"gmtModified", r.GmtModified},
           {"finishStatus", r.FinishStatus},
           {"filterStatus", r.FilterStatus},
           {"errorResult", r.ErrorResult},
           {"codeLanguage", r.CodeLanguage},
           {"extra", r.Extra},
           {"sessionType", r.SessionType},
           {"summary", r.Summary},
           {"intentionType", r.IntentionType},
           {"reasoningContent", r.ReasoningContent},
           {"mode", r.Mode},
           {"chatPrompt", r.ChatPrompt},
           {"parentSessionId", r.ParentSessionId},
           {"parentToolCallId", r.ParentToolCallId}};
}

void from_json(const json& j, ChatRecord& r) {
  Get(j, "requestId", r.RequestId);
  Get(j, "sessionId", r.SessionId);
  Get(j, "chatTask", r.ChatTask);
  Get(j, "chatContext", r.ChatContext);
  Get(j, "systemRoleContent", r.SystemRoleContent);
  Get(j, "question", r.Question);
  Get(j, "answer", r.Answer);
  Get(j, "likeStatus", r.LikeStatus);
  Get(j, "gmtCreate", r.GmtCreate);
  Get(j, "gmtModified", r.GmtModified);
  Get(j, "finishStatus", r.FinishStatus);
  Get(j, "filterStatus", r.FilterStatus);
  Get(j, "errorResult", r.ErrorResult);
  Get(j, "codeLanguage", r.CodeLanguage);
  Get(j, "extra", r.Extra);
  Get(j, "sessionType", r.SessionType);
  Get(j, "summary", r.Summary);
  Get(j, "intentionType", r.IntentionType);
  Get(j, "reasoningContent", r.ReasoningContent);
  Get(j, "mode", r.Mode);
  Get(j, "chatPrompt", r.ChatPrompt);
  Get(j, "parentSessionId", r.ParentSessionId);
  Get(j, "parentToolCallId", r.ParentToolCallId);
}

void to_json(json& j, const ChatSession& s) {
  j = json{{"orgId", s.OrgID},
           {"userId", s.UserID},
           {"userName", s.UserName},
           {"sessionId", s.SessionId},
           {"sessionTitle", s.SessionTitle},
           {"projectId", s.ProjectId},
           {"projectUri", s.ProjectURI},
           {"projectName", s.ProjectName},
           {"gmtCreate", s.GmtCreate},
           {"gmtModified", s.GmtModified},
           {"chatRecords", s.ChatRecords},
           {"sessionType", s.SessionType},
           {"mode", s.Mode},
           {"version", s.Version},
           {"preferredModelInfo", s.PreferredModelInfo},
           {"stopReason", s.StopReason},
           {"extra", s.Extra},
           {"parentSessionId", s.ParentSessionId},
           {"parentToolCallId", s.ParentToolCallId}};
}

void from_json(const json& j, ChatSession& s) {
  Get(j, "orgId", s.OrgID);
  Get(j, "userId", s.UserID);
  Get(j, "userName", s.UserName);
  Get(j, "sessionId", s.SessionId);
  Get(j, "sessionTitle", s.SessionTitle);
  Get(j, "projectId", s.ProjectId);
  Get(j, "projectUri", s.ProjectURI);
  Get(j, "projectName", s.ProjectName);
  Get(j, "gmtCreate", s.GmtCreate);
  Get(j, "gmtModified", s.GmtModified);
  Get(j, "chatRecords", s.ChatRecords);
  Get(j, "sessionType", s.SessionType);
  Get(j, "mode", s.Mode);
  Get(j, "version", s.Version);
  Get(j, "preferredModelInfo", s.PreferredModelInfo);
  Get(j, "stopReason", s.StopReason);
  Get(j, "extra", s.Extra);
  Get(j, "parentSessionId", s.ParentSessionId);
  Get(j, "parentToolCallId", s.ParentToolCallId);
}

void to_json(json& j, const ChatMessage& m) {
  j = json{{"id", m.Id},
           {"requestId", m.RequestId},
           {"sessionId", m.SessionId},
           {"role", m.Role},
           {"content", m.Content},
           {"summary", m.Summary},
           {"summaryModified", m.SummaryModified},
           {"summaryTrigger", m.SummaryTrigger},
           {"toolResult", m.ToolResult},
           {"tokenInfo", m.TokenInfo},
           {"modelInfo", m.ModelInfo},
           {"gmtCreate", m.GmtCreate},
           {"extra", m.Extra}};
}

void from_json(const json& j, ChatMessage& m) {
  Get(j, "id", m.Id);
  Get(j, "requestId", m.RequestId);
  Get(j, "sessionId", m.SessionId);
  Get(j, "role", m.Role);
  Get(j, "content", m.Content);
  Get(j, "summary", m.Summary);
  Get(j, "summaryModified", m.SummaryModified);
  Get(j, "summaryTrigger", m.SummaryTrigger);
  Get(j, "toolResult", m.ToolResult);
  Get(j, "tokenInfo", m.TokenInfo);
  Get(j, "modelInfo", m.ModelInfo);
  Get(j, "gmtCreate", m.GmtCreate);
  Get(j, "extra", m.Extra);
}

void to_json(json& j, const Snapshot& s) {
  j = json{{"id", s.Id},           {"sessionId", s.SessionId},     {"requestId", s.ChatRecordId},
           {"name", s.Name},       {"description", s.Description}, {"status", s.Status},
           {"gmtCreate", s.GmtCreate}, {"gmtModified", s.GmtModified}};
}

void to_json(json& j, const WorkingSpaceFile& f) {
  j = json{{"id", f.Id},           {"sessionId", f.SessionId}, {"snapshotId", f.SnapshotId},
           {"fileId", f.FileId},   {"contentType", f.ContentType}, {"type", f.Type},
           {"key", f.Key},         {"status", f.Status},       {"mode", f.Mode},
           {"version", f.Version}, {"localId", f.LocalId},     {"language", f.Language},
           {"extra", f.Extra},     {"gmtCreate", f.GmtCreate}, {"gmtModified", f.GmtModified}};
}

void to_json(json& j, const WorkingSpaceFileReference& f) {
  j = json{{"id", f.Id}, {"item_id", f.ItemId}, {"snapshot_id", f.SnapshotId}, {"file_id", f.FileId}, {"mode", f.Mode}};
}

void to_json(json& j, const TaskTree& t) {
  j = json{{"sessionId", t.SessionId},
           {"taskTreeJson", t.TaskTreeJSON},
           {"gmtCreate", t.GmtCreate},
           {"gmtModified", t.GmtModified}};
}

}  // namespace kemor::storage::database
