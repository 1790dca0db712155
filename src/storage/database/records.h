#pragma once
// Row records of the chat database and their column bindings.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kemor::storage::database {

struct ChatRecord {
  std::string RequestId;
  std::string SessionId;
  std::string ChatTask;
  std::string ChatContext;
  std::string SystemRoleContent;
  std::string Question;
  std::string Answer;
  int64_t LikeStatus = 0;
  int64_t GmtCreate = 0;
  int64_t GmtModified = 0;
  int64_t FinishStatus = 0;
  std::string FilterStatus;
  std::string ErrorResult;
  std::string CodeLanguage;
  std::string Extra;
  std::string SessionType;
  std::string Summary;
  std::string IntentionType;
  std::string ReasoningContent;
  std::string Mode;
  std::string ChatPrompt;
  std::string ParentSessionId;
  std::string ParentToolCallId;
  bool operator==(const ChatRecord&) const = default;
};

struct ChatSession {
  std::string OrgID;
  std::string UserID;
  std::string UserName;
  std::string SessionId;
  std::string SessionTitle;
  std::string ProjectId;
  std::string ProjectURI;
  std::string ProjectName;
  int64_t GmtCreate = 0;
  int64_t GmtModified = 0;
  std::vector<ChatRecord> ChatRecords;  // not stored
  std::string SessionType;
  std::string Mode;
  std::string Version;
  std::string PreferredModelInfo;
  std::string StopReason;
  std::string Extra;
  std::string ParentSessionId;
  std::string ParentToolCallId;
  bool operator==(const ChatSession&) const = default;
};

struct ChatMessage {
  std::string Id;
  std::string RequestId;
  std::string SessionId;
  std::string Role;
  std::string Content;
  std::string Summary;
  int64_t SummaryModified = 0;
  int64_t SummaryTrigger = 0;
  std::string ToolResult;
  std::string TokenInfo;
  std::string ModelInfo;
  int64_t GmtCreate = 0;
  std::string Extra;
  bool operator==(const ChatMessage&) const = default;
};

struct Snapshot {
  std::string Id;
  std::string SessionId;
  std::string ChatRecordId;
  std::string Name;
  std::string Description;
  std::string Status;
  int64_t GmtCreate = 0;
  int64_t GmtModified = 0;
  bool operator==(const Snapshot&) const = default;
};

struct WorkingSpaceFile {
  std::string Id;
  std::string SessionId;
  std::string SnapshotId;
  std::string FileId;
  std::string ContentType;
  std::string Type;
  std::string Key;
  std::string Status;
  std::string Mode;
  std::string Version;
  std::string LocalId;
  std::string Language;
  std::string Extra;
  int64_t GmtCreate = 0;
  int64_t GmtModified = 0;
  bool operator==(const WorkingSpaceFile&) const = default;
};

struct WorkingSpaceFileReference {
  std::string Id;
  std::string ItemId;
  std::string SnapshotId;
  std::string FileId;
  std::string Mode;
  bool operator==(const WorkingSpaceFileReference&) const = default;
};

struct TaskTree {
  std::string SessionId;
  std::string TaskTreeJSON;
  int64_t GmtCreate = 0;
  int64_t GmtModified = 0;
  bool operator==(const TaskTree&) const = default;
};

struct SupabaseToken {
  std::string UserId;
  std::string OrgId;
  std::string AccessToken;
  int64_t ExpiresAt = 0;
  int64_t GmtCreate = 0;
  int64_t GmtModified = 0;
  bool operator==(const SupabaseToken&) const = default;
};

// A page of a record list: page number from 1 and page size.
struct PageInfo {
  int64_t Page = 1;
  int64_t PageSize = 0;
};
inline constexpr PageInfo PageInfoAll{1, 999999};

void to_json(nlohmann::json& j, const ChatRecord& r);
void from_json(const nlohmann::json& j, ChatRecord& r);
void to_json(nlohmann::json& j, const ChatSession& s);
void from_json(const nlohmann::json& j, ChatSession& s);
void to_json(nlohmann::json& j, const ChatMessage& m);
void from_json(const nlohmann::json& j, ChatMessage& m);
void to_json(nlohmann::json& j, const Snapshot& s);
void to_json(nlohmann::json& j, const WorkingSpaceFile& f);
void to_json(nlohmann::json& j, const WorkingSpaceFileReference& f);
void to_json(nlohmann::json& j, const TaskTree& t);

// Column binding of a row record: the table, its primary key columns and one entry per stored field.
template <class R>
struct Column {
  const char* name;
  std::variant<std::string R::*, int64_t R::*> field;
};
template <class R>
struct Table {
  const char* name;
  std::vector<const char*> keys;
  std::vector<Column<R>> columns;
};

const Table<ChatSession>& ChatSessionTable();
const Table<ChatRecord>& ChatRecordTable();
const Table<ChatMessage>& ChatMessageTable();
const Table<Snapshot>& SnapshotTable();
const Table<WorkingSpaceFile>& WorkingSpaceFileTable();
const Table<WorkingSpaceFileReference>& WorkingSpaceFileReferenceTable();
const Table<TaskTree>& TaskTreeTable();
const Table<SupabaseToken>& SupabaseTokenTable();

}  // namespace kemor::storage::database
