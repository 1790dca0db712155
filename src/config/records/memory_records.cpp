#include "config/records/memory_records.h"

#include "config/records/record_json.h"

namespace kemor::config::records {

using namespace recjson;

void to_json(OJson& j, const CreateMemoryRequest& v) {
  j = OJson::object();
  j["id"] = v.Id;
  j["title"] = v.Title;
  j["source"] = v.Source;
  j["scope"] = v.Scope;
  j["keywords"] = v.Keywords;
  j["category"] = v.Category;
  j["content"] = v.Content;
  j["action"] = v.Action;
}
void from_json(const Json& j, CreateMemoryRequest& v) {
  Str(j, "id", v.Id);
  Str(j, "title", v.Title);
  Str(j, "source", v.Source);
  Str(j, "scope", v.Scope);
  Str(j, "keywords", v.Keywords);
  Str(j, "category", v.Category);
  Str(j, "content", v.Content);
  Str(j, "action", v.Action);
}

void to_json(OJson& j, const LongTermMemory& v) {
  j = OJson::object();
  j["MergeIds"] = v.MergeIds;
  j["Title"] = v.Title;
  j["Source"] = v.Source;
  j["Scope"] = v.Scope;
  j["Content"] = v.Content;
  j["Keywords"] = v.Keywords;
  j["Freq"] = v.Freq;
  j["Category"] = v.Category;
  j["Timeliness"] = v.Timeliness;
  j["TimelinessTime"] = v.TimelinessTime;
}
void from_json(const Json& j, LongTermMemory& v) {
  StrList(j, "MergeIds", v.MergeIds);
  Str(j, "Title", v.Title);
  Str(j, "Source", v.Source);
  Str(j, "Scope", v.Scope);
  Str(j, "Content", v.Content);
  StrList(j, "Keywords", v.Keywords);
  Int(j, "Freq", v.Freq);
  Str(j, "Category", v.Category);
  Str(j, "Timeliness", v.Timeliness);
  Int(j, "TimelinessTime", v.TimelinessTime);
}

void to_json(OJson& j, const MemoryRecordVO& v) {
  j = OJson::object();
  j["id"] = v.Id;
  if (v.GmtCreate != 0) j["gmtCreate"] = v.GmtCreate;
  if (v.GmtModified != 0) j["gmtModified"] = v.GmtModified;
  j["scope"] = v.Scope;
  if (!v.ScopeId.empty()) j["scopeId"] = v.ScopeId;
  if (!v.Keywords.empty()) j["keywords"] = v.Keywords;
  if (!v.KeywordList.empty()) j["keywordList"] = v.KeywordList;
  if (!v.Title.empty()) j["title"] = v.Title;
  j["content"] = v.Content;
  if (!v.Source.empty()) j["source"] = v.Source;
}
void from_json(const Json& j, MemoryRecordVO& v) {
  Str(j, "id", v.Id);
  Int(j, "gmtCreate", v.GmtCreate);
  Int(j, "gmtModified", v.GmtModified);
  Str(j, "scope", v.Scope);
  Str(j, "scopeId", v.ScopeId);
  Str(j, "keywords", v.Keywords);
  StrList(j, "keywordList", v.KeywordList);
  Str(j, "title", v.Title);
  Str(j, "content", v.Content);
  Str(j, "source", v.Source);
}

void to_json(OJson& j, const MemoryListParams& v) {
  j = OJson::object();
  j["page"] = v.Page;
  j["pageSize"] = v.PageSize;
  j["userId"] = v.UserId;
  j["workspacePath"] = v.WorkspacePath;
  j["memoryId"] = v.MemoryId;
}
void from_json(const Json& j, MemoryListParams& v) {
  Int(j, "page", v.Page);
  Int(j, "pageSize", v.PageSize);
  Str(j, "userId", v.UserId);
  Str(j, "workspacePath", v.WorkspacePath);
  Str(j, "memoryId", v.MemoryId);
}

void to_json(OJson& j, const MemoryListResult& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::BaseResult&>(v));
  PutList(j, "records", v.Records);
  j["total"] = v.Total;
  j["page"] = v.Page;
  j["pageSize"] = v.PageSize;
  j["totalPages"] = v.TotalPages;
}
void from_json(const Json& j, MemoryListResult& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
  RecList(j, "records", v.Records);
  Int(j, "total", v.Total);
  Int(j, "page", v.Page);
  Int(j, "pageSize", v.PageSize);
  Int(j, "totalPages", v.TotalPages);
}

void to_json(OJson& j, const MemoryCountParams& v) {
  j = OJson::object();
  j["userId"] = v.UserId;
  j["workspacePath"] = v.WorkspacePath;
}
void from_json(const Json& j, MemoryCountParams& v) {
  Str(j, "userId", v.UserId);
  Str(j, "workspacePath", v.WorkspacePath);
}

void to_json(OJson& j, const MemoryCountResult& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::BaseResult&>(v));
  j["total"] = v.Total;
}
void from_json(const Json& j, MemoryCountResult& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
  Int(j, "total", v.Total);
}

void to_json(OJson& j, const MemoryDeleteParams& v) {
  j = OJson::object();
  j["ids"] = v.Ids;
}
void from_json(const Json& j, MemoryDeleteParams& v) {
  StrList(j, "ids", v.Ids);
}

void to_json(OJson& j, const MemoryDeleteResult& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::BaseResult&>(v));
  j["success"] = v.Success;
  j["deletedCount"] = v.DeletedCount;
}
void from_json(const Json& j, MemoryDeleteResult& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
  Bool(j, "success", v.Success);
  Int(j, "deletedCount", v.DeletedCount);
}

void to_json(OJson& j, const MemoryDeleteAllParams& v) {
  j = OJson::object();
  j["userId"] = v.UserId;
  j["workspacePath"] = v.WorkspacePath;
}
void from_json(const Json& j, MemoryDeleteAllParams& v) {
  Str(j, "userId", v.UserId);
  Str(j, "workspacePath", v.WorkspacePath);
}

void to_json(OJson& j, const MemoryUpdateParams& v) {
  j = OJson::object();
  j["memoryId"] = v.MemoryId;
  j["scope"] = v.Scope;
  j["workspacePath"] = v.WorkspacePath;
  j["keywordList"] = v.KeywordList;
  j["title"] = v.Title;
  j["content"] = v.Content;
}
void from_json(const Json& j, MemoryUpdateParams& v) {
  Str(j, "memoryId", v.MemoryId);
  Str(j, "scope", v.Scope);
  Str(j, "workspacePath", v.WorkspacePath);
  StrList(j, "keywordList", v.KeywordList);
  Str(j, "title", v.Title);
  Str(j, "content", v.Content);
}

void to_json(OJson& j, const MemoryUpdateResult& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::BaseResult&>(v));
  j["success"] = v.Success;
}
void from_json(const Json& j, MemoryUpdateResult& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
  Bool(j, "success", v.Success);
}

void to_json(OJson& j, const MemoryListItem& v) {
  j = OJson::object();
  j["memoryId"] = v.MemoryId;
  j["recordTime"] = v.RecordTime;
}
void from_json(const Json& j, MemoryListItem& v) {
  Str(j, "memoryId", v.MemoryId);
  Int(j, "recordTime", v.RecordTime);
}

void to_json(OJson& j, const KeywordListItem& v) {
  j = OJson::object();
  j["keyword"] = v.Keyword;
  j["category"] = v.Category;
  j["recordTime"] = v.RecordTime;
}
void from_json(const Json& j, KeywordListItem& v) {
  Str(j, "keyword", v.Keyword);
  Str(j, "category", v.Category);
  Int(j, "recordTime", v.RecordTime);
}

void to_json(OJson& j, const HotKeywordItem& v) {
  j = OJson::object();
  j["keyword"] = v.Keyword;
  j["category"] = v.Category;
  j["hotScore"] = v.HotScore;
  j["recordTime"] = v.RecordTime;
}
void from_json(const Json& j, HotKeywordItem& v) {
  Str(j, "keyword", v.Keyword);
  Str(j, "category", v.Category);
  Int(j, "hotScore", v.HotScore);
  Int(j, "recordTime", v.RecordTime);
}

void to_json(OJson& j, const HotMemoryItem& v) {
  j = OJson::object();
  j["memoryId"] = v.MemoryId;
  j["category"] = v.Category;
  j["hotScore"] = v.HotScore;
  j["recordTime"] = v.RecordTime;
}
void from_json(const Json& j, HotMemoryItem& v) {
  Str(j, "memoryId", v.MemoryId);
  Str(j, "category", v.Category);
  Int(j, "hotScore", v.HotScore);
  Int(j, "recordTime", v.RecordTime);
}

void to_json(OJson& j, const ProjectMemoryLists& v) {
  j = OJson::object();
  PutList(j, "positiveList", v.PositiveList);
  PutList(j, "negativeList", v.NegativeList);
  PutList(j, "positiveKeywordList", v.PositiveKeywordList);
  PutList(j, "negativeKeywordList", v.NegativeKeywordList);
}
void from_json(const Json& j, ProjectMemoryLists& v) {
  RecList(j, "positiveList", v.PositiveList);
  RecList(j, "negativeList", v.NegativeList);
  RecList(j, "positiveKeywordList", v.PositiveKeywordList);
  RecList(j, "negativeKeywordList", v.NegativeKeywordList);
}

void to_json(OJson& j, const SessionMemoryLists& v) {
  j = OJson::object();
  PutList(j, "positiveList", v.PositiveList);
  PutList(j, "negativeList", v.NegativeList);
  PutList(j, "workingList", v.WorkingList);
  PutList(j, "positiveKeywordList", v.PositiveKeywordList);
  PutList(j, "negativeKeywordList", v.NegativeKeywordList);
}
void from_json(const Json& j, SessionMemoryLists& v) {
  RecList(j, "positiveList", v.PositiveList);
  RecList(j, "negativeList", v.NegativeList);
  RecList(j, "workingList", v.WorkingList);
  RecList(j, "positiveKeywordList", v.PositiveKeywordList);
  RecList(j, "negativeKeywordList", v.NegativeKeywordList);
}

void to_json(OJson& j, const MemoryQualityEvaluate& v) {
  j = OJson::object();
  j["Id"] = v.Id;
  j["QualityScore"] = v.QualityScore;
}
void from_json(const Json& j, MemoryQualityEvaluate& v) {
  Str(j, "Id", v.Id);
  Num(j, "QualityScore", v.QualityScore);
}

void to_json(OJson& j, const MemoryConflict& v) {
  j = OJson::object();
  j["memoryId"] = v.MemoryId;
  j["reason"] = v.Reason;
  j["score"] = v.Score;
}
void from_json(const Json& j, MemoryConflict& v) {
  Str(j, "memoryId", v.MemoryId);
  Str(j, "reason", v.Reason);
  Int(j, "score", v.Score);
}

void to_json(OJson& j, const MemoryConflictEvent& v) {
  j = OJson::object();
  j["eventId"] = v.EventId;
  j["memoryId"] = v.MemoryId;
  j["memory"] = v.Memory;
  PutList(j, "memoryConflicts", v.MemoryConflicts);
  j["timestamp"] = v.Timestamp;
  j["metadata"] = v.Metadata.is_null() ? OJson::object() : v.Metadata;
  j["source"] = v.Source;
}
void from_json(const Json& j, MemoryConflictEvent& v) {
  Str(j, "eventId", v.EventId);
  Str(j, "memoryId", v.MemoryId);
  Str(j, "memory", v.Memory);
  RecList(j, "memoryConflicts", v.MemoryConflicts);
  Int(j, "timestamp", v.Timestamp);
  Obj(j, "metadata", v.Metadata);
  Str(j, "source", v.Source);
}

void to_json(OJson& j, const MemoryConflictVO& v) {
  j = OJson::object();
  j["id"] = v.Id;
  j["title"] = v.Title;
  j["content"] = v.Content;
}
void from_json(const Json& j, MemoryConflictVO& v) {
  Str(j, "id", v.Id);
  Str(j, "title", v.Title);
  Str(j, "content", v.Content);
}

void to_json(OJson& j, const MemoryMerge& v) {
  j = OJson::object();
  j["memoryIds"] = v.MemoryIds;
  j["reason"] = v.Reason;
  j["score"] = v.Score;
}
void from_json(const Json& j, MemoryMerge& v) {
  StrList(j, "memoryIds", v.MemoryIds);
  Str(j, "reason", v.Reason);
  Num(j, "score", v.Score);
}

void to_json(OJson& j, const MemoryMergeOperation& v) {
  j = OJson::object();
  j["type"] = v.Type;
  j["id"] = v.Id;
  j["title"] = v.Title;
  j["content"] = v.Content;
  j["keywords"] = v.Keywords;
  j["reason"] = v.Reason;
}
void from_json(const Json& j, MemoryMergeOperation& v) {
  Str(j, "type", v.Type);
  Str(j, "id", v.Id);
  Str(j, "title", v.Title);
  Str(j, "content", v.Content);
  StrList(j, "keywords", v.Keywords);
  Str(j, "reason", v.Reason);
}

void to_json(OJson& j, const MemoryMergeVO& v) {
  j = OJson::object();
  j["id"] = v.Id;
  j["title"] = v.Title;
  j["content"] = v.Content;
  j["category"] = v.Category;
}
void from_json(const Json& j, MemoryMergeVO& v) {
  Str(j, "id", v.Id);
  Str(j, "title", v.Title);
  Str(j, "content", v.Content);
  Str(j, "category", v.Category);
}

void to_json(OJson& j, const MemoryManageOperation& v) {
  j = OJson::object();
  j["type"] = v.Type;
  j["id"] = v.Id;
  j["title"] = v.Title;
  j["content"] = v.Content;
  j["keywords"] = v.Keywords;
  j["reason"] = v.Reason;
}
void from_json(const Json& j, MemoryManageOperation& v) {
  Str(j, "type", v.Type);
  Str(j, "id", v.Id);
  Str(j, "title", v.Title);
  Str(j, "content", v.Content);
  StrList(j, "keywords", v.Keywords);
  Str(j, "reason", v.Reason);
}

void to_json(OJson& j, const MemoryAnomaly& v) {
  j = OJson::object();
  j["memoryId"] = v.MemoryId;
  j["reason"] = v.Reason;
  j["score"] = v.Score;
}
void from_json(const Json& j, MemoryAnomaly& v) {
  Str(j, "memoryId", v.MemoryId);
  Str(j, "reason", v.Reason);
  Int(j, "score", v.Score);
}

void to_json(OJson& j, const MemoryAnomalyEvent& v) {
  j = OJson::object();
  j["eventId"] = v.EventId;
  j["memoryId"] = v.MemoryId;
  j["anomalyType"] = v.AnomalyType;
  PutList(j, "memoryAnomalies", v.MemoryAnomalies);
  j["timestamp"] = v.Timestamp;
  j["metadata"] = v.Metadata.is_null() ? OJson::object() : v.Metadata;
}
void from_json(const Json& j, MemoryAnomalyEvent& v) {
  Str(j, "eventId", v.EventId);
  Str(j, "memoryId", v.MemoryId);
  Str(j, "anomalyType", v.AnomalyType);
  RecList(j, "memoryAnomalies", v.MemoryAnomalies);
  Int(j, "timestamp", v.Timestamp);
  Obj(j, "metadata", v.Metadata);
}

void to_json(OJson& j, const MemoryAnomalyGroup& v) {
  j = OJson::object();
  j["memoryId"] = v.MemoryId;
  j["anomalyType"] = v.AnomalyType;
  PutList(j, "memoryAnomalies", v.MemoryAnomalies);
}
void from_json(const Json& j, MemoryAnomalyGroup& v) {
  Str(j, "memoryId", v.MemoryId);
  Str(j, "anomalyType", v.AnomalyType);
  RecList(j, "memoryAnomalies", v.MemoryAnomalies);
}

void to_json(OJson& j, const MemoryAnomalyVO& v) {
  j = OJson::object();
  j["id"] = v.Id;
  j["title"] = v.Title;
  j["content"] = v.Content;
  j["category"] = v.Category;
}
void from_json(const Json& j, MemoryAnomalyVO& v) {
  Str(j, "id", v.Id);
  Str(j, "title", v.Title);
  Str(j, "content", v.Content);
  Str(j, "category", v.Category);
}





}  // namespace kemor::config::records
