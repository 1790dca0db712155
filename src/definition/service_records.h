#pragma once
// Knowledge base, image upload, feedback, statistics and network diagnosis records.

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

struct DocCreator {
  std::string Id;
  std::string NickName;
  std::string UserName;
  std::string AvatarUrl;
  KEMOR_FIELDS(io("id", s.Id);
               io("nick_name", s.NickName);
               io("user_name", s.UserName);
               io("avatar_url", s.AvatarUrl);)
};
KEMOR_RECORD(DocCreator);

struct DocInfo {
  std::string Id;
  std::string Name;
  std::string Description;
  std::string Size;
  int64_t FileCount = 0;
  std::string SceneType;
  int32_t AccessLevel = 0;
  std::string State;
  ::kemor::definition::DocCreator Creator;
  std::string OrganizationId;
  std::string GmtCreate;
  std::string GmtModified;
  std::string LastActivityTime;
  int64_t MemberCount = 0;
  KEMOR_FIELDS(io("id", s.Id);
               io("name", s.Name);
               io("description", s.Description);
               io("size", s.Size);
               io("file_count", s.FileCount);
               io("scene_type", s.SceneType);
               io("access_level", s.AccessLevel);
               io("state", s.State);
               io("creator", s.Creator);
               io("organization_id", s.OrganizationId);
               io("gmt_create", s.GmtCreate);
               io("gmt_modified", s.GmtModified);
               io("last_activity_time", s.LastActivityTime);
               io("member_count", s.MemberCount);)
};
KEMOR_RECORD(DocInfo);

struct KBListParams {
  std::string RequestId;
  std::string SessionId;
  std::string Query;
  std::string State;
  int Page = 0;
  int PageSize = 0;
  KEMOR_FIELDS(io("requestId", s.RequestId);
               io("sessionId", s.SessionId);
               io("query", s.Query);
               io("state", s.State);
               io("page", s.Page);
               io("pageSize", s.PageSize);)
};
KEMOR_RECORD(KBListParams);

struct KBListResult {
  std::string RequestId;
  std::vector<::kemor::definition::DocInfo> List;
  int PageTotal = 0;
  std::string ErrorMsg;
  KEMOR_FIELDS(io("requestId", s.RequestId);
               io("list", s.List);
               io("pageTotal", s.PageTotal);
               io("errorMessage", s.ErrorMsg);)
};
KEMOR_RECORD(KBListResult);

struct RagReportKnowledgeBaseDocChunk {
  std::string KnowledgeBaseId;
  std::string ChunkId;
  std::string FileId;
  float RecallScore = 0;
  bool LlmAccept = false;
  KEMOR_FIELDS(io("kb_id", s.KnowledgeBaseId);
               io("chunk_id", s.ChunkId);
               io("file_id", s.FileId);
               io("recall_score", s.RecallScore);
               io("llm_accept", s.LlmAccept);)
};
KEMOR_RECORD(RagReportKnowledgeBaseDocChunk);

struct ImageUploadParams {
  std::string ImageUri;
  std::string RequestId;
  KEMOR_FIELDS(io("imageUri", s.ImageUri); io("requestId", s.RequestId);)
};
KEMOR_RECORD(ImageUploadParams);

struct ImageUploadDetail {
  std::string ImageUrl;
  std::string RequestId;
  bool Success = false;
  KEMOR_FIELDS(io("imageUrl", s.ImageUrl); io("requestId", s.RequestId); io("success", s.Success);)
};
KEMOR_RECORD(ImageUploadDetail);

struct ImageUploadResult : public BaseResult {
  ::kemor::definition::ImageUploadDetail ResultBody;
  KEMOR_FIELDS(io.embed(util::record::As<BaseResult>(s)); io("result", s.ResultBody);)
};
KEMOR_RECORD(ImageUploadResult);

struct FeedbackDislikeParam {
  std::string RequestId;
  std::string SessionId;
  std::string UserId;
  std::string OrganizationId;
  std::string ChatTask;
  std::string CheckBoxItems;
  std::string AdviceText;
  std::string Context;
  bool ShareContext = false;
  KEMOR_FIELDS(io("requestId", s.RequestId);
               io("sessionId", s.SessionId);
               io("userId", s.UserId);
               io.opt("organizationId", s.OrganizationId);
               io("chatTask", s.ChatTask);
               io("checkBoxItems", s.CheckBoxItems);
               io("adviceText", s.AdviceText);
               io("context", s.Context);
               io("shareContext", s.ShareContext);)
};
KEMOR_RECORD(FeedbackDislikeParam);

struct FeedbackDislikeSubmitResult {
  bool Success = false;
  KEMOR_FIELDS(io("success", s.Success);)
};
KEMOR_RECORD(FeedbackDislikeSubmitResult);

struct LogFeedbackParams {
  std::string Feedback;
  std::string PluginLogFile;
  std::string IdeLogDir;
  std::vector<std::string> ImageUris;
  KEMOR_FIELDS(io("feedback", s.Feedback);
               io("pluginLogFile", s.PluginLogFile);
               io("ideLogDir", s.IdeLogDir);
               io("imageUris", s.ImageUris);)
};
KEMOR_RECORD(LogFeedbackParams);

struct LogFeedbackBody {
  std::string FeedbackId;
  KEMOR_FIELDS(io("feedbackId", s.FeedbackId);)
};
KEMOR_RECORD(LogFeedbackBody);

struct LogFeedbackResult : public BaseResult {
  ::kemor::definition::LogFeedbackBody ResultBody;
  KEMOR_FIELDS(io.embed(util::record::As<BaseResult>(s)); io("result", s.ResultBody);)
};
KEMOR_RECORD(LogFeedbackResult);

struct GeneralStatisticsParams {
  std::string EventType;
  std::string RequestId;
  std::string IdeType;
  std::string IdeVersion;
  std::string PluginPublisher;
  std::string PluginName;
  std::map<std::string, std::string> EventData;
  KEMOR_FIELDS(io("eventType", s.EventType);
               io("requestId", s.RequestId);
               io("ideType", s.IdeType);
               io("ideVersion", s.IdeVersion);
               io("pluginPublisher", s.PluginPublisher);
               io("pluginName", s.PluginName);
               io("eventData", s.EventData);)
};
KEMOR_RECORD(GeneralStatisticsParams);

struct ReportTriggerInfo {
  std::string IdeType;
  std::string IdeVersion;
  std::string IdeSeries;
  std::string RecordTime = "0001-01-01T00:00:00Z";
  KEMOR_FIELDS(io("IdeType", s.IdeType);
               io("IdeVersion", s.IdeVersion);
               io("IdeSeries", s.IdeSeries);
               io("RecordTime", s.RecordTime);)
};
KEMOR_RECORD(ReportTriggerInfo);

struct DiagnosisItem {
  std::string Type;
  std::string Title;
  KEMOR_FIELDS(io("type", s.Type); io("title", s.Title);)
};
KEMOR_RECORD(DiagnosisItem);

struct DiagnosisItemResult {
  std::string Item;
  bool Success = false;
  int64_t Duration = 0;
  std::vector<std::string> Logs;
  std::string Error;
  std::vector<std::string> Recommendations;
  KEMOR_FIELDS(io("item", s.Item);
               io("success", s.Success);
               io("duration", s.Duration);
               io("logs", s.Logs);
               io.opt("error", s.Error);
               io.opt("recommendations", s.Recommendations);)
};
KEMOR_RECORD(DiagnosisItemResult);

struct StartNetworkDiagnosisResponse {
  std::string DiagnosisId;
  std::string Status;
  int64_t StartTime = 0;
  std::vector<::kemor::definition::DiagnosisItem> Items;
  KEMOR_FIELDS(io("diagnosisId", s.DiagnosisId);
               io("status", s.Status);
               io("startTime", s.StartTime);
               io("items", s.Items);)
};
KEMOR_RECORD(StartNetworkDiagnosisResponse);

struct NetworkDiagnosisItemNotification {
  std::string DiagnosisId;
  std::string Item;
  std::optional<::kemor::definition::DiagnosisItemResult> Result;
  int64_t Timestamp = 0;
  KEMOR_FIELDS(io("diagnosisId", s.DiagnosisId);
               io("item", s.Item);
               io("result", s.Result);
               io("timestamp", s.Timestamp);)
};
KEMOR_RECORD(NetworkDiagnosisItemNotification);

struct NetworkDiagnosisCompletedNotification {
  std::string DiagnosisId;
  std::string Status;
  int64_t TotalDuration = 0;
  int64_t Timestamp = 0;
  KEMOR_FIELDS(io("diagnosisId", s.DiagnosisId);
               io("status", s.Status);
               io("totalDuration", s.TotalDuration);
               io("timestamp", s.Timestamp);)
};
KEMOR_RECORD(NetworkDiagnosisCompletedNotification);

struct GraphResult {
  Json Outputs = Json::object();
  Json NodeOutputs = Json::object();
  std::vector<std::string> NodePath;
  Json NodeResults = Json::object();
  bool Success = false;
  std::string Message;
  KEMOR_FIELDS(io.members("outputs", s.Outputs);
               io.members("nodesOutputs", s.NodeOutputs);
               io.opt("nodesPath", s.NodePath);
               io.members("nodesResult", s.NodeResults);
               io.opt("success", s.Success);
               io.opt("message", s.Message);)
};
KEMOR_RECORD(GraphResult);

}  // namespace kemor::definition
