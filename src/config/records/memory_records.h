#pragma once
// Records of the user's memories.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "definition/records.h"

namespace kemor::config::records {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

struct CreateMemoryRequest {
  std::string Id;
  std::string Title;
  std::string Source;
  std::string Scope;
  std::string Keywords;
  std::string Category;
  std::string Content;
  std::string Action;
};
void to_json(OJson& j, const CreateMemoryRequest& v);
void from_json(const Json& j, CreateMemoryRequest& v);

struct LongTermMemory {
  std::vector<std::string> MergeIds;
  std::string Title;
  std::string Source;
  std::string Scope;
  std::string Content;
  std::vector<std::string> Keywords;
  int Freq = 0;
  std::string Category;
  std::string Timeliness;
  int64_t TimelinessTime = 0;
};
void to_json(OJson& j, const LongTermMemory& v);
void from_json(const Json& j, LongTermMemory& v);

struct MemoryRecordVO {
  std::string Id;
  int GmtCreate = 0;
  int GmtModified = 0;
  std::string Scope;
  std::string ScopeId;
  std::string Keywords;
  std::vector<std::string> KeywordList;
  std::string Title;
  std::string Content;
  std::string Source;
};
void to_json(OJson& j, const MemoryRecordVO& v);
void from_json(const Json& j, MemoryRecordVO& v);

struct MemoryListParams {
  int Page = 0;
  int PageSize = 0;
  std::string UserId;
  std::string WorkspacePath;
  std::string MemoryId;
};
void to_json(OJson& j, const MemoryListParams& v);
void from_json(const Json& j, MemoryListParams& v);

struct MemoryListResult : public definition::BaseResult {
  std::vector<::kemor::config::records::MemoryRecordVO> Records;
  int Total = 0;
  int Page = 0;
  int PageSize = 0;
  int TotalPages = 0;
};
void to_json(OJson& j, const MemoryListResult& v);
void from_json(const Json& j, MemoryListResult& v);

struct MemoryCountParams {
  std::string UserId;
  std::string WorkspacePath;
};
void to_json(OJson& j, const MemoryCountParams& v);
void from_json(const Json& j, MemoryCountParams& v);

struct MemoryCountResult : public definition::BaseResult {
  int Total = 0;
};
void to_json(OJson& j, const MemoryCountResult& v);
void from_json(const Json& j, MemoryCountResult& v);

struct MemoryDeleteParams {
  std::vector<std::string> Ids;
};
void to_json(OJson& j, const MemoryDeleteParams& v);
void from_json(const Json& j, MemoryDeleteParams& v);

struct MemoryDeleteResult : public definition::BaseResult {
  bool Success = false;
  int DeletedCount = 0;
};
void to_json(OJson& j, const MemoryDeleteResult& v);
void from_json(const Json& j, MemoryDeleteResult& v);

struct MemoryDeleteAllParams {
  std::string UserId;
  std::string WorkspacePath;
};
void to_json(OJson& j, const MemoryDeleteAllParams& v);
void from_json(const Json& j, MemoryDeleteAllParams& v);

struct MemoryUpdateParams {
  std::string MemoryId;
  std::string Scope;
  std::string WorkspacePath;
  std::vector<std::string> KeywordList;
  std::string Title;
  std::string Content;
};
void to_json(OJson& j, const MemoryUpdateParams& v);
void from_json(const Json& j, MemoryUpdateParams& v);

struct MemoryUpdateResult : public definition::BaseResult {
  bool Success = false;
};
void to_json(OJson& j, const MemoryUpdateResult& v);
void from_json(const Json& j, MemoryUpdateResult& v);

struct MemoryListItem {
  std::string MemoryId;
  int64_t RecordTime = 0;
};
void to_json(OJson& j, const MemoryListItem& v);
void from_json(const Json& j, MemoryListItem& v);

struct KeywordListItem {
  std::string Keyword;
  std::string Category;
  int64_t RecordTime = 0;
};
void to_json(OJson& j, const KeywordListItem& v);
void from_json(const Json& j, KeywordListItem& v);

struct HotKeywordItem {
  std::string Keyword;
  std::string Category;
  int HotScore = 0;
  int64_t RecordTime = 0;
};
void to_json(OJson& j, const HotKeywordItem& v);
void from_json(const Json& j, HotKeywordItem& v);

struct HotMemoryItem {
  std::string MemoryId;
  std::string Category;
  int HotScore = 0;
  int64_t RecordTime = 0;
};
void to_json(OJson& j, const HotMemoryItem& v);
void from_json(const Json& j, HotMemoryItem& v);

struct ProjectMemoryLists {
  std::vector<::kemor::config::records::MemoryListItem> PositiveList;
  std::vector<::kemor::config::records::MemoryListItem> NegativeList;
  std::vector<::kemor::config::records::KeywordListItem> PositiveKeywordList;
  std::vector<::kemor::config::records::KeywordListItem> NegativeKeywordList;
};
void to_json(OJson& j, const ProjectMemoryLists& v);
void from_json(const Json& j, ProjectMemoryLists& v);

struct SessionMemoryLists {
  std::vector<::kemor::config::records::MemoryListItem> PositiveList;
  std::vector<::kemor::config::records::MemoryListItem> NegativeList;
  std::vector<::kemor::config::records::MemoryListItem> WorkingList;
  std::vector<::kemor::config::records::KeywordListItem> PositiveKeywordList;
  std::vector<::kemor::config::records::KeywordListItem> NegativeKeywordList;
};
void to_json(OJson& j, const SessionMemoryLists& v);
void from_json(const Json& j, SessionMemoryLists& v);

struct MemoryQualityEvaluate {
  std::string Id;
  double QualityScore = 0;
};
void to_json(OJson& j, const MemoryQualityEvaluate& v);
void from_json(const Json& j, MemoryQualityEvaluate& v);

struct MemoryConflict {
  std::string MemoryId;
  std::string Reason;
  int Score = 0;
};
void to_json(OJson& j, const MemoryConflict& v);
void from_json(const Json& j, MemoryConflict& v);

struct MemoryConflictEvent {
  std::string EventId;
  std::string MemoryId;
  std::string Memory;
  std::vector<::kemor::config::records::MemoryConflict> MemoryConflicts;
  int64_t Timestamp = 0;
  OJson Metadata = OJson::object();
  std::string Source;
};
void to_json(OJson& j, const MemoryConflictEvent& v);
void from_json(const Json& j, MemoryConflictEvent& v);

struct MemoryConflictVO {
  std::string Id;
  std::string Title;
  std::string Content;
};
void to_json(OJson& j, const MemoryConflictVO& v);
void from_json(const Json& j, MemoryConflictVO& v);

struct MemoryMerge {
  std::vector<std::string> MemoryIds;
  std::string Reason;
  double Score = 0;
};
void to_json(OJson& j, const MemoryMerge& v);
void from_json(const Json& j, MemoryMerge& v);

struct MemoryMergeOperation {
  std::string Type;
  std::string Id;
  std::string Title;
  std::string Content;
  std::vector<std::string> Keywords;
  std::string Reason;
};
void to_json(OJson& j, const MemoryMergeOperation& v);
void from_json(const Json& j, MemoryMergeOperation& v);

struct MemoryMergeVO {
  std::string Id;
  std::string Title;
  std::string Content;
  std::string Category;
};
void to_json(OJson& j, const MemoryMergeVO& v);
void from_json(const Json& j, MemoryMergeVO& v);

struct MemoryManageOperation {
  std::string Type;
  std::string Id;
  std::string Title;
  std::string Content;
  std::vector<std::string> Keywords;
  std::string Reason;
};
void to_json(OJson& j, const MemoryManageOperation& v);
void from_json(const Json& j, MemoryManageOperation& v);

struct MemoryAnomaly {
  std::string MemoryId;
  std::string Reason;
  int Score = 0;
};
void to_json(OJson& j, const MemoryAnomaly& v);
void from_json(const Json& j, MemoryAnomaly& v);

struct MemoryAnomalyEvent {
  std::string EventId;
  std::string MemoryId;
  std::string AnomalyType;
  std::vector<::kemor::config::records::MemoryAnomaly> MemoryAnomalies;
  int64_t Timestamp = 0;
  OJson Metadata = OJson::object();
};
void to_json(OJson& j, const MemoryAnomalyEvent& v);
void from_json(const Json& j, MemoryAnomalyEvent& v);

struct MemoryAnomalyGroup {
  std::string MemoryId;
  std::string AnomalyType;
  std::vector<::kemor::config::records::MemoryAnomaly> MemoryAnomalies;
};
void to_json(OJson& j, const MemoryAnomalyGroup& v);
void from_json(const Json& j, MemoryAnomalyGroup& v);

struct MemoryAnomalyVO {
  std::string Id;
  std::string Title;
  std::string Content;
  std::string Category;
};
void to_json(OJson& j, const MemoryAnomalyVO& v);
void from_json(const Json& j, MemoryAnomalyVO& v);

struct AddWorkingMemoriesRequest {
  std::string SessionId;
  std::string WorkspacePath;
  std::vector<std::string> MemoryIds;
};

struct AddWorkingMemoriesResult {
  std::vector<::kemor::config::records::MemoryListItem> CurrentWorkingList;
  bool Success = false;
  int TotalCount = 0;
  int FilteredCount = 0;
};

struct MemoryMergeEvent {
  std::string EventId;
  std::string MemoryId;
  std::string Memory;
  std::vector<::kemor::config::records::MemoryMerge> MemoryMerges;
  int64_t Timestamp = 0;
  OJson Metadata = OJson::object();
};

struct StartNetworkDiagnosisRequest {
};

}  // namespace kemor::config::records
