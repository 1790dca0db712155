#include "config/records/service_records.h"

#include "config/records/record_json.h"

namespace kemor::config::records {

using namespace recjson;

void to_json(OJson& j, const DocCreator& v) {
  j = OJson::object();
  j["id"] = v.Id;
  j["nick_name"] = v.NickName;
  j["user_name"] = v.UserName;
  j["avatar_url"] = v.AvatarUrl;
}
void from_json(const Json& j, DocCreator& v) {
  Str(j, "id", v.Id);
  Str(j, "nick_name", v.NickName);
  Str(j, "user_name", v.UserName);
  Str(j, "avatar_url", v.AvatarUrl);
}

void to_json(OJson& j, const DocInfo& v) {
  j = OJson::object();
  j["id"] = v.Id;
  j["name"] = v.Name;
  j["description"] = v.Description;
  j["size"] = v.Size;
  j["file_count"] = v.FileCount;
  j["scene_type"] = v.SceneType;
  j["access_level"] = v.AccessLevel;
  j["state"] = v.State;
  j["creator"] = OJson(v.Creator);
  j["organization_id"] = v.OrganizationId;
  j["gmt_create"] = v.GmtCreate;
  j["gmt_modified"] = v.GmtModified;
  j["last_activity_time"] = v.LastActivityTime;
  j["member_count"] = v.MemberCount;
}
void from_json(const Json& j, DocInfo& v) {
  Str(j, "id", v.Id);
  Str(j, "name", v.Name);
  Str(j, "description", v.Description);
  Str(j, "size", v.Size);
  Int(j, "file_count", v.FileCount);
  Str(j, "scene_type", v.SceneType);
  Int(j, "access_level", v.AccessLevel);
  Str(j, "state", v.State);
  Rec(j, "creator", v.Creator);
  Str(j, "organization_id", v.OrganizationId);
  Str(j, "gmt_create", v.GmtCreate);
  Str(j, "gmt_modified", v.GmtModified);
  Str(j, "last_activity_time", v.LastActivityTime);
  Int(j, "member_count", v.MemberCount);
}

void to_json(OJson& j, const KBListParams& v) {
  j = OJson::object();
  j["requestId"] = v.RequestId;
  j["sessionId"] = v.SessionId;
  j["query"] = v.Query;
  j["state"] = v.State;
  j["page"] = v.Page;
  j["pageSize"] = v.PageSize;
}
void from_json(const Json& j, KBListParams& v) {
  Str(j, "requestId", v.RequestId);
  Str(j, "sessionId", v.SessionId);
  Str(j, "query", v.Query);
  Str(j, "state", v.State);
  Int(j, "page", v.Page);
  Int(j, "pageSize", v.PageSize);
}

void to_json(OJson& j, const KBListResult& v) {
  j = OJson::object();
  j["requestId"] = v.RequestId;
  PutList(j, "list", v.List);
  j["pageTotal"] = v.PageTotal;
  j["errorMessage"] = v.ErrorMsg;
}
void from_json(const Json& j, KBListResult& v) {
  Str(j, "requestId", v.RequestId);
  RecList(j, "list", v.List);
  Int(j, "pageTotal", v.PageTotal);
  Str(j, "errorMessage", v.ErrorMsg);
}

void to_json(OJson& j, const RagReportKnowledgeBaseDocChunk& v) {
  j = OJson::object();
  j["kb_id"] = v.KnowledgeBaseId;
  j["chunk_id"] = v.ChunkId;
  j["file_id"] = v.FileId;
  j["recall_score"] = v.RecallScore;
  j["llm_accept"] = v.LlmAccept;
}
void from_json(const Json& j, RagReportKnowledgeBaseDocChunk& v) {
  Str(j, "kb_id", v.KnowledgeBaseId);
  Str(j, "chunk_id", v.ChunkId);
  Str(j, "file_id", v.FileId);
  Num(j, "recall_score", v.RecallScore);
  Bool(j, "llm_accept", v.LlmAccept);
}

void to_json(OJson& j, const ImageUploadParams& v) {
  j = OJson::object();
  j["imageUri"] = v.ImageUri;
  j["requestId"] = v.RequestId;
}
void from_json(const Json& j, ImageUploadParams& v) {
  Str(j, "imageUri", v.ImageUri);
  Str(j, "requestId", v.RequestId);
}

void to_json(OJson& j, const ImageUploadDetail& v) {
  j = OJson::object();
  j["imageUrl"] = v.ImageUrl;
  j["requestId"] = v.RequestId;
  j["success"] = v.Success;
}
void from_json(const Json& j, ImageUploadDetail& v) {
  Str(j, "imageUrl", v.ImageUrl);
  Str(j, "requestId", v.RequestId);
  Bool(j, "success", v.Success);
}

void to_json(OJson& j, const ImageUploadResult& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::BaseResult&>(v));
  j["result"] = OJson(v.ResultBody);
}
void from_json(const Json& j, ImageUploadResult& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
  Rec(j, "result", v.ResultBody);
}

void to_json(OJson& j, const FeedbackDislikeParam& v) {
  j = OJson::object();
  j["requestId"] = v.RequestId;
  j["sessionId"] = v.SessionId;
  j["userId"] = v.UserId;
  if (!v.OrganizationId.empty()) j["organizationId"] = v.OrganizationId;
  j["chatTask"] = v.ChatTask;
  j["checkBoxItems"] = v.CheckBoxItems;
  j["adviceText"] = v.AdviceText;
  j["context"] = v.Context;
  j["shareContext"] = v.ShareContext;
}
void from_json(const Json& j, FeedbackDislikeParam& v) {
  Str(j, "requestId", v.RequestId);
  Str(j, "sessionId", v.SessionId);
  Str(j, "userId", v.UserId);
  Str(j, "organizationId", v.OrganizationId);
  Str(j, "chatTask", v.ChatTask);
  Str(j, "checkBoxItems", v.CheckBoxItems);
  Str(j, "adviceText", v.AdviceText);
  Str(j, "context", v.Context);
  Bool(j, "shareContext", v.ShareContext);
}

void to_json(OJson& j, const FeedbackDislikeSubmitResult& v) {
  j = OJson::object();
  j["success"] = v.Success;
}
void from_json(const Json& j, FeedbackDislikeSubmitResult& v) {
  Bool(j, "success", v.Success);
}

void to_json(OJson& j, const LogFeedbackParams& v) {
  j = OJson::object();
  j["feedback"] = v.Feedback;
  j["pluginLogFile"] = v.PluginLogFile;
  j["ideLogDir"] = v.IdeLogDir;
  j["imageUris"] = v.ImageUris;
}
void from_json(const Json& j, LogFeedbackParams& v) {
  Str(j, "feedback", v.Feedback);
  Str(j, "pluginLogFile", v.PluginLogFile);
  Str(j, "ideLogDir", v.IdeLogDir);
  StrList(j, "imageUris", v.ImageUris);
}

void to_json(OJson& j, const LogFeedbackBody& v) {
  j = OJson::object();
  j["feedbackId"] = v.FeedbackId;
}
void from_json(const Json& j, LogFeedbackBody& v) {
  Str(j, "feedbackId", v.FeedbackId);
}

void to_json(OJson& j, const LogFeedbackResult& v) {
  j = OJson::object();
  Embed(j, static_cast<const definition::BaseResult&>(v));
  j["result"] = OJson(v.ResultBody);
}
void from_json(const Json& j, LogFeedbackResult& v) {
  Base(j, static_cast<definition::BaseResult&>(v));
  Rec(j, "result", v.ResultBody);
}

void to_json(OJson& j, const GeneralStatisticsParams& v) {
  j = OJson::object();
  j["eventType"] = v.EventType;
  j["requestId"] = v.RequestId;
  j["ideType"] = v.IdeType;
  j["ideVersion"] = v.IdeVersion;
  j["pluginPublisher"] = v.PluginPublisher;
  j["pluginName"] = v.PluginName;
  j["eventData"] = v.EventData;
}
void from_json(const Json& j, GeneralStatisticsParams& v) {
  Str(j, "eventType", v.EventType);
  Str(j, "requestId", v.RequestId);
  Str(j, "ideType", v.IdeType);
  Str(j, "ideVersion", v.IdeVersion);
  Str(j, "pluginPublisher", v.PluginPublisher);
  Str(j, "pluginName", v.PluginName);
  StrMap(j, "eventData", v.EventData);
}

void to_json(OJson& j, const ReportTriggerInfo& v) {
  j = OJson::object();
  j["IdeType"] = v.IdeType;
  j["IdeVersion"] = v.IdeVersion;
  j["IdeSeries"] = v.IdeSeries;
  j["RecordTime"] = v.RecordTime;
}
void from_json(const Json& j, ReportTriggerInfo& v) {
  Str(j, "IdeType", v.IdeType);
  Str(j, "IdeVersion", v.IdeVersion);
  Str(j, "IdeSeries", v.IdeSeries);
  Str(j, "RecordTime", v.RecordTime);
}

void to_json(OJson& j, const DiagnosisItem& v) {
  j = OJson::object();
  j["type"] = v.Type;
  j["title"] = v.Title;
}
void from_json(const Json& j, DiagnosisItem& v) {
  Str(j, "type", v.Type);
  Str(j, "title", v.Title);
}

void to_json(OJson& j, const DiagnosisItemResult& v) {
  j = OJson::object();
  j["item"] = v.Item;
  j["success"] = v.Success;
  j["duration"] = v.Duration;
  j["logs"] = v.Logs;
  if (!v.Error.empty()) j["error"] = v.Error;
  if (!v.Recommendations.empty()) j["recommendations"] = v.Recommendations;
}
void from_json(const Json& j, DiagnosisItemResult& v) {
  Str(j, "item", v.Item);
  Bool(j, "success", v.Success);
  Int(j, "duration", v.Duration);
  StrList(j, "logs", v.Logs);
  Str(j, "error", v.Error);
  StrList(j, "recommendations", v.Recommendations);
}

void to_json(OJson& j, const StartNetworkDiagnosisResponse& v) {
  j = OJson::object();
  j["diagnosisId"] = v.DiagnosisId;
  j["status"] = v.Status;
  j["startTime"] = v.StartTime;
  PutList(j, "items", v.Items);
}
void from_json(const Json& j, StartNetworkDiagnosisResponse& v) {
  Str(j, "diagnosisId", v.DiagnosisId);
  Str(j, "status", v.Status);
  Int(j, "startTime", v.StartTime);
  RecList(j, "items", v.Items);
}

void to_json(OJson& j, const NetworkDiagnosisItemNotification& v) {
  j = OJson::object();
  j["diagnosisId"] = v.DiagnosisId;
  j["item"] = v.Item;
  j["result"] = v.Result ? OJson(*v.Result) : OJson();
  j["timestamp"] = v.Timestamp;
}
void from_json(const Json& j, NetworkDiagnosisItemNotification& v) {
  Str(j, "diagnosisId", v.DiagnosisId);
  Str(j, "item", v.Item);
  OptRec(j, "result", v.Result);
  Int(j, "timestamp", v.Timestamp);
}

void to_json(OJson& j, const NetworkDiagnosisCompletedNotification& v) {
  j = OJson::object();
  j["diagnosisId"] = v.DiagnosisId;
  j["status"] = v.Status;
  j["totalDuration"] = v.TotalDuration;
  j["timestamp"] = v.Timestamp;
}
void from_json(const Json& j, NetworkDiagnosisCompletedNotification& v) {
  Str(j, "diagnosisId", v.DiagnosisId);
  Str(j, "status", v.Status);
  Int(j, "totalDuration", v.TotalDuration);
  Int(j, "timestamp", v.Timestamp);
}

void to_json(OJson& j, const GraphResult& v) {
  j = OJson::object();
  if (v.Outputs.is_object() && !v.Outputs.empty()) j["outputs"] = v.Outputs;
  if (v.NodeOutputs.is_object() && !v.NodeOutputs.empty()) j["nodesOutputs"] = v.NodeOutputs;
  if (!v.NodePath.empty()) j["nodesPath"] = v.NodePath;
  if (v.NodeResults.is_object() && !v.NodeResults.empty()) j["nodesResult"] = v.NodeResults;
  if (v.Success) j["success"] = v.Success;
  if (!v.Message.empty()) j["message"] = v.Message;
}
void from_json(const Json& j, GraphResult& v) {
  Obj(j, "outputs", v.Outputs);
  Obj(j, "nodesOutputs", v.NodeOutputs);
  StrList(j, "nodesPath", v.NodePath);
  Obj(j, "nodesResult", v.NodeResults);
  Bool(j, "success", v.Success);
  Str(j, "message", v.Message);
}

}  // namespace kemor::config::records
