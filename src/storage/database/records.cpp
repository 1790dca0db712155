#include "storage/database/records.h"

namespace kemor::storage::database {

const Table<ChatSession>& ChatSessionTable() {
  using R = ChatSession;
  static const Table<R> t{"chat_session",
                          {"session_id"},
                          {{"session_id", &R::sessionId},
                           {"user_id", &R::userId},
                           {"user_name", &R::userName},
                           {"session_title", &R::sessionTitle},
                           {"project_id", &R::projectId},
                           {"project_uri", &R::projectUri},
                           {"project_name", &R::projectName},
                           {"gmt_create", &R::gmtCreate},
                           {"gmt_modified", &R::gmtModified},
                           {"org_id", &R::orgId},
                           {"session_type", &R::sessionType},
                           {"mode", &R::mode},
                           {"version", &R::version},
                           {"preferred_model_info", &R::preferredModelInfo},
                           {"stop_reason", &R::stopReason},
                           {"extra", &R::extra},
                           {"parent_session_id", &R::parentSessionId},
                           {"parent_tool_call_id", &R::parentToolCallId}}};
  return t;
}

const Table<ChatRecord>& ChatRecordTable() {
  using R = ChatRecord;
  static const Table<R> t{"chat_record",
                          {"request_id"},
                          {{"request_id", &R::requestId},
                           {"session_id", &R::sessionId},
                           {"chat_task", &R::chatTask},
                           {"chat_context", &R::chatContext},
                           {"system_role_content", &R::systemRoleContent},
                           {"question", &R::question},
                           {"answer", &R::answer},
                           {"like_status", &R::likeStatus},
                           {"gmt_create", &R::gmtCreate},
                           {"gmt_modified", &R::gmtModified},
                           {"finish_status", &R::finishStatus},
                           {"filter_status", &R::filterStatus},
                           {"error_result", &R::errorResult},
                           {"code_language", &R::codeLanguage},
                           {"extra", &R::extra},
                           {"session_type", &R::sessionType},
                           {"summary", &R::summary},
                           {"intention_type", &R::intentionType},
                           {"reasoning_content", &R::reasoningContent},
                           {"mode", &R::mode},
                           {"chat_prompt", &R::chatPrompt},
                           {"parent_session_id", &R::parentSessionId},
                           {"parent_tool_call_id", &R::parentToolCallId}}};
  return t;
}

const Table<ChatMessage>& ChatMessageTable() {
  using R = ChatMessage;
  static const Table<R> t{"chat_message",
                          {"id"},
                          {{"id", &R::id},
                           {"session_id", &R::sessionId},
                           {"request_id", &R::requestId},
                           {"role", &R::role},
                           {"content", &R::content},
                           {"summary", &R::summary},
                           {"summary_modified", &R::summaryModified},
                           {"summary_trigger", &R::summaryTrigger},
                           {"tool_result", &R::toolResult},
                           {"token_info", &R::tokenInfo},
                           {"model_info", &R::modelInfo},
                           {"extra", &R::extra},
                           {"gmt_create", &R::gmtCreate}}};
  return t;
}

const Table<Snapshot>& SnapshotTable() {
  using R = Snapshot;
  static const Table<R> t{"chat_snapshot",
                          {"snapshot_id"},
                          {{"snapshot_id", &R::id},
                           {"session_id", &R::sessionId},
                           {"chat_record_id", &R::ChatRecordId},
                           {"status", &R::status},
                           {"name", &R::name},
                           {"description", &R::description},
                           {"gmt_create", &R::gmtCreate},
                           {"gmt_modified", &R::gmtModified}}};
  return t;
}

const Table<WorkingSpaceFile>& WorkingSpaceFileTable() {
  using R = WorkingSpaceFile;
  static const Table<R> t{"chat_working_space_file",
                          {"item_id"},
                          {{"item_id", &R::id},
                           {"session_id", &R::sessionId},
                           {"snapshot_id", &R::snapshotId},
                           {"file_id", &R::fileId},
                           {"content_type", &R::contentType},
                           {"type", &R::type},
                           {"key", &R::key},
                           {"status", &R::status},
                           {"mode", &R::mode},
                           {"version", &R::version},
                           {"local_id", &R::localId},
                           {"language", &R::language},
                           {"extra", &R::extra},
                           {"gmt_create", &R::gmtCreate},
                           {"gmt_modified", &R::gmtModified}}};
  return t;
}

const Table<WorkingSpaceFileReference>& WorkingSpaceFileReferenceTable() {
  using R = WorkingSpaceFileReference;
  static const Table<R> t{"chat_working_space_file_reference",
                          {"id"},
                          {{"id", &R::id},
                           {"item_id", &R::item_id},
                           {"snapshot_id", &R::snapshot_id},
                           {"file_id", &R::file_id},
                           {"mode", &R::mode}}};
  return t;
}

const Table<TaskTree>& TaskTreeTable() {
  using R = TaskTree;
  static const Table<R> t{"task_tree",
                          {"session_id"},
                          {{"session_id", &R::sessionId},
                           {"task_tree_json", &R::taskTreeJson},
                           {"gmt_create", &R::gmtCreate},
                           {"gmt_modified", &R::gmtModified}}};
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

}  // namespace kemor::storage::database
