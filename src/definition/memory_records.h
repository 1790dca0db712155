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
#include "util/record.h"

namespace kemor::definition {

using Json = nlohmann::ordered_json;

struct CreateMemoryRequest {
  std::string Id;
  std::string Title;
  std::string Source;
  std::string Scope;
  std::string Keywords;
  std::string Category;
  std::string Content;
  std::string Action;
  KEMOR_FIELDS(io("id", s.Id);
               io("title", s.Title);
               io("source", s.Source);
               io("scope", s.Scope);
               io("keywords", s.Keywords);
               io("category", s.Category);
               io("content", s.Content);
               io("action", s.Action);)
};
KEMOR_RECORD(CreateMemoryRequest);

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
  KEMOR_FIELDS(io("MergeIds", s.MergeIds);
               io("Title", s.Title);
               io("Source", s.Source);
               io("Scope", s.Scope);
               io("Content", s.Content);
               io("Keywords", s.Keywords);
               io("Freq", s.Freq);
               io("Category", s.Category);
               io("Timeliness", s.Timeliness);
               io("TimelinessTime", s.TimelinessTime);)
};
KEMOR_RECORD(LongTermMemory);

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
  KEMOR_FIELDS(io("id", s.Id);
               io.opt("gmtCreate", s.GmtCreate);
               io.opt("gmtModified", s.GmtModified);
               io("scope", s.Scope);
               io.opt("scopeId", s.ScopeId);
               io.opt("keywords", s.Keywords);
               io.opt("keywordList", s.KeywordList);
               io.opt("title", s.Title);
               io("content", s.Content);
               io.opt("source", s.Source);)
};
KEMOR_RECORD(MemoryRecordVO);

struct MemoryListParams {
  int Page = 0;
  int PageSize = 0;
  std::string UserId;
  std::string WorkspacePath;
  std::string MemoryId;
  KEMOR_FIELDS(io("page", s.Page);
               io("pageSize", s.PageSize);
               io("userId", s.UserId);
               io("workspacePath", s.WorkspacePath);
               io("memoryId", s.MemoryId);)
};
KEMOR_RECORD(MemoryListParams);

struct MemoryListResult : public BaseResult {
  std::vector<::kemor::definition::MemoryRecordVO> Records;
  int Total = 0;
  int Page = 0;
  int PageSize = 0;
  int TotalPages = 0;
  KEMOR_FIELDS(io.embed(util::record::As<BaseResult>(s));
               io("records", s.Records);
               io("total", s.Total);
               io("page", s.Page);
               io("pageSize", s.PageSize);
               io("totalPages", s.TotalPages);)
};
KEMOR_RECORD(MemoryListResult);

struct MemoryCountParams {
  std::string UserId;
  std::string WorkspacePath;
  KEMOR_FIELDS(io("userId", s.UserId); io("workspacePath", s.WorkspacePath);)
};
KEMOR_RECORD(MemoryCountParams);

struct MemoryCountResult : public BaseResult {
  int Total = 0;
  KEMOR_FIELDS(io.embed(util::record::As<BaseResult>(s)); io("total", s.Total);)
};
KEMOR_RECORD(MemoryCountResult);

struct MemoryDeleteParams {
  std::vector<std::string> Ids;
  KEMOR_FIELDS(io("ids", s.Ids);)
};
KEMOR_RECORD(MemoryDeleteParams);

struct MemoryDeleteResult : public BaseResult {
  bool Success = false;
  int DeletedCount = 0;
  KEMOR_FIELDS(io.embed(util::record::As<BaseResult>(s));
               io("success", s.Success);
               io("deletedCount", s.DeletedCount);)
};
KEMOR_RECORD(MemoryDeleteResult);

struct MemoryDeleteAllParams {
  std::string UserId;
  std::string WorkspacePath;
  KEMOR_FIELDS(io("userId", s.UserId); io("workspacePath", s.WorkspacePath);)
};
KEMOR_RECORD(MemoryDeleteAllParams);

struct MemoryUpdateParams {
  std::string MemoryId;
  std::string Scope;
  std::string WorkspacePath;
  std::vector<std::string> KeywordList;
  std::string Title;
  std::string Content;
  KEMOR_FIELDS(io("memoryId", s.MemoryId);
               io("scope", s.Scope);
               io("workspacePath", s.WorkspacePath);
               io("keywordList", s.KeywordList);
               io("title", s.Title);
               io("content", s.Content);)
};
KEMOR_RECORD(MemoryUpdateParams);

struct MemoryUpdateResult : public BaseResult {
  bool Success = false;
  KEMOR_FIELDS(io.embed(util::record::As<BaseResult>(s)); io("success", s.Success);)
};
KEMOR_RECORD(MemoryUpdateResult);

struct MemoryListItem {
  std::string MemoryId;
  int64_t RecordTime = 0;
  KEMOR_FIELDS(io("memoryId", s.MemoryId); io("recordTime", s.RecordTime);)
};
KEMOR_RECORD(MemoryListItem);

struct KeywordListItem {
  std::string Keyword;
  std::string Category;
  int64_t RecordTime = 0;
  KEMOR_FIELDS(io("keyword", s.Keyword); io("category", s.Category); io("recordTime", s.RecordTime);)
};
KEMOR_RECORD(KeywordListItem);

struct HotKeywordItem {
  std::string Keyword;
  std::string Category;
  int HotScore = 0;
  int64_t RecordTime = 0;
  KEMOR_FIELDS(io("keyword", s.Keyword);
               io("category", s.Category);
               io("hotScore", s.HotScore);
               io("recordTime", s.RecordTime);)
};
KEMOR_RECORD(HotKeywordItem);

struct HotMemoryItem {
  std::string MemoryId;
  std::string Category;
  int HotScore = 0;
  int64_t RecordTime = 0;
  KEMOR_FIELDS(io("memoryId", s.MemoryId);
               io("category", s.Category);
               io("hotScore", s.HotScore);
               io("recordTime", s.RecordTime);)
};
KEMOR_RECORD(HotMemoryItem);

struct ProjectMemoryLists {
  std::vector<::kemor::definition::MemoryListItem> PositiveList;
  std::vector<::kemor::definition::MemoryListItem> NegativeList;
  std::vector<::kemor::definition::KeywordListItem> PositiveKeywordList;
  std::vector<::kemor::definition::KeywordListItem> NegativeKeywordList;
  KEMOR_FIELDS(io("positiveList", s.PositiveList);
               io("negativeList", s.NegativeList);
               io("positiveKeywordList", s.PositiveKeywordList);
               io("negativeKeywordList", s.NegativeKeywordList);)
};
KEMOR_RECORD(ProjectMemoryLists);

struct SessionMemoryLists {
  std::vector<::kemor::definition::MemoryListItem> PositiveList;
  std::vector<::kemor::definition::MemoryListItem> NegativeList;
  std::vector<::kemor::definition::MemoryListItem> WorkingList;
  std::vector<::kemor::definition::KeywordListItem> PositiveKeywordList;
  std::vector<::kemor::definition::KeywordListItem> NegativeKeywordList;
  KEMOR_FIELDS(io("positiveList", s.PositiveList);
               io("negativeList", s.NegativeList);
               io("workingList", s.WorkingList);
               io("positiveKeywordList", s.PositiveKeywordList);
               io("negativeKeywordList", s.NegativeKeywordList);)
};
KEMOR_RECORD(SessionMemoryLists);

struct MemoryQualityEvaluate {
  std::string Id;
  double QualityScore = 0;
  KEMOR_FIELDS(io("Id", s.Id); io("QualityScore", s.QualityScore);)
};
KEMOR_RECORD(MemoryQualityEvaluate);

struct MemoryConflict {
  std::string MemoryId;
  std::string Reason;
  int Score = 0;
  KEMOR_FIELDS(io("memoryId", s.MemoryId); io("reason", s.Reason); io("score", s.Score);)
};
KEMOR_RECORD(MemoryConflict);

struct MemoryConflictEvent {
  std::string EventId;
  std::string MemoryId;
  std::string Memory;
  std::vector<::kemor::definition::MemoryConflict> MemoryConflicts;
  int64_t Timestamp = 0;
  Json Metadata = Json::object();
  std::string Source;
  KEMOR_FIELDS(io("eventId", s.EventId);
               io("memoryId", s.MemoryId);
               io("memory", s.Memory);
               io("memoryConflicts", s.MemoryConflicts);
               io("timestamp", s.Timestamp);
               io.object("metadata", s.Metadata);
               io("source", s.Source);)
};
KEMOR_RECORD(MemoryConflictEvent);

struct MemoryConflictVO {
  std::string Id;
  std::string Title;
  std::string Content;
  KEMOR_FIELDS(io("id", s.Id); io("title", s.Title); io("content", s.Content);)
};
KEMOR_RECORD(MemoryConflictVO);

struct MemoryMerge {
  std::vector<std::string> MemoryIds;
  std::string Reason;
  double Score = 0;
  KEMOR_FIELDS(io("memoryIds", s.MemoryIds); io("reason", s.Reason); io("score", s.Score);)
};
KEMOR_RECORD(MemoryMerge);

struct MemoryMergeOperation {
  std::string Type;
  std::string Id;
  std::string Title;
  std::string Content;
  std::vector<std::string> Keywords;
  std::string Reason;
  KEMOR_FIELDS(io("type", s.Type);
               io("id", s.Id);
               io("title", s.Title);
               io("content", s.Content);
               io("keywords", s.Keywords);
               io("reason", s.Reason);)
};
KEMOR_RECORD(MemoryMergeOperation);

struct MemoryMergeVO {
  std::string Id;
  std::string Title;
  std::string Content;
  std::string Category;
  KEMOR_FIELDS(io("id", s.Id); io("title", s.Title); io("content", s.Content); io("category", s.Category);)
};
KEMOR_RECORD(MemoryMergeVO);

struct MemoryManageOperation {
  std::string Type;
  std::string Id;
  std::string Title;
  std::string Content;
  std::vector<std::string> Keywords;
  std::string Reason;
  KEMOR_FIELDS(io("type", s.Type);
               io("id", s.Id);
               io("title", s.Title);
               io("content", s.Content);
               io("keywords", s.Keywords);
               io("reason", s.Reason);)
};
KEMOR_RECORD(MemoryManageOperation);

struct MemoryAnomaly {
  std::string MemoryId;
  std::string Reason;
  int Score = 0;
  KEMOR_FIELDS(io("memoryId", s.MemoryId); io("reason", s.Reason); io("score", s.Score);)
};
KEMOR_RECORD(MemoryAnomaly);

struct MemoryAnomalyEvent {
  std::string EventId;
  std::string MemoryId;
  std::string AnomalyType;
  std::vector<::kemor::definition::MemoryAnomaly> MemoryAnomalies;
  int64_t Timestamp = 0;
  Json Metadata = Json::object();
  KEMOR_FIELDS(io("eventId", s.EventId);
               io("memoryId", s.MemoryId);
               io("anomalyType", s.AnomalyType);
               io("memoryAnomalies", s.MemoryAnomalies);
               io("timestamp", s.Timestamp);
               io.object("metadata", s.Metadata);)
};
KEMOR_RECORD(MemoryAnomalyEvent);

struct MemoryAnomalyGroup {
  std::string MemoryId;
  std::string AnomalyType;
  std::vector<::kemor::definition::MemoryAnomaly> MemoryAnomalies;
  KEMOR_FIELDS(io("memoryId", s.MemoryId);
               io("anomalyType", s.AnomalyType);
               io("memoryAnomalies", s.MemoryAnomalies);)
};
KEMOR_RECORD(MemoryAnomalyGroup);

struct MemoryAnomalyVO {
  std::string Id;
  std::string Title;
  std::string Content;
  std::string Category;
  KEMOR_FIELDS(io("id", s.Id); io("title", s.Title); io("content", s.Content); io("category", s.Category);)
};
KEMOR_RECORD(MemoryAnomalyVO);

struct AddWorkingMemoriesRequest {
  std::string SessionId;
  std::string WorkspacePath;
  std::vector<std::string> MemoryIds;
};

struct AddWorkingMemoriesResult {
  std::vector<::kemor::definition::MemoryListItem> CurrentWorkingList;
  bool Success = false;
  int TotalCount = 0;
  int FilteredCount = 0;
};

struct MemoryMergeEvent {
  std::string EventId;
  std::string MemoryId;
  std::string Memory;
  std::vector<::kemor::definition::MemoryMerge> MemoryMerges;
  int64_t Timestamp = 0;
  Json Metadata = Json::object();
};

struct StartNetworkDiagnosisRequest {
};

}  // namespace kemor::definition
