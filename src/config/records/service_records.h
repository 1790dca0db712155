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

namespace kemor::config::records {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

struct DocCreator {
  std::string Id;
  std::string NickName;
  std::string UserName;
  std::string AvatarUrl;
};
void to_json(OJson& j, const DocCreator& v);
void from_json(const Json& j, DocCreator& v);

struct DocInfo {
  std::string Id;
  std::string Name;
  std::string Description;
  std::string Size;
  int64_t FileCount = 0;
  std::string SceneType;
  int32_t AccessLevel = 0;
  std::string State;
  ::kemor::config::records::DocCreator Creator;
  std::string OrganizationId;
  std::string GmtCreate;
  std::string GmtModified;
  std::string LastActivityTime;
  int64_t MemberCount = 0;
};
void to_json(OJson& j, const DocInfo& v);
void from_json(const Json& j, DocInfo& v);

struct KBListParams {
  std::string RequestId;
  std::string SessionId;
  std::string Query;
  std::string State;
  int Page = 0;
  int PageSize = 0;
};
void to_json(OJson& j, const KBListParams& v);
void from_json(const Json& j, KBListParams& v);

struct KBListResult {
  std::string RequestId;
  std::vector<::kemor::config::records::DocInfo> List;
  int PageTotal = 0;
  std::string ErrorMsg;
};
void to_json(OJson& j, const KBListResult& v);
void from_json(const Json& j, KBListResult& v);

struct RagReportKnowledgeBaseDocChunk {
  std::string KnowledgeBaseId;
  std::string ChunkId;
  std::string FileId;
  float RecallScore = 0;
  bool LlmAccept = false;
};
void to_json(OJson& j, const RagReportKnowledgeBaseDocChunk& v);
void from_json(const Json& j, RagReportKnowledgeBaseDocChunk& v);

struct ImageUploadParams {
  std::string ImageUri;
  std::string RequestId;
};
void to_json(OJson& j, const ImageUploadParams& v);
void from_json(const Json& j, ImageUploadParams& v);

struct ImageUploadDetail {
  std::string ImageUrl;
  std::string RequestId;
  bool Success = false;
};
void to_json(OJson& j, const ImageUploadDetail& v);
void from_json(const Json& j, ImageUploadDetail& v);

struct ImageUploadResult : public definition::BaseResult {
  ::kemor::config::records::ImageUploadDetail ResultBody;
};
void to_json(OJson& j, const ImageUploadResult& v);
void from_json(const Json& j, ImageUploadResult& v);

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
};
void to_json(OJson& j, const FeedbackDislikeParam& v);
void from_json(const Json& j, FeedbackDislikeParam& v);

struct FeedbackDislikeSubmitResult {
  bool Success = false;
};
void to_json(OJson& j, const FeedbackDislikeSubmitResult& v);
void from_json(const Json& j, FeedbackDislikeSubmitResult& v);

struct LogFeedbackParams {
  std::string Feedback;
  std::string PluginLogFile;
  std::string IdeLogDir;
  std::vector<std::string> ImageUris;
};
void to_json(OJson& j, const LogFeedbackParams& v);
void from_json(const Json& j, LogFeedbackParams& v);

struct LogFeedbackBody {
  std::string FeedbackId;
};
void to_json(OJson& j, const LogFeedbackBody& v);
void from_json(const Json& j, LogFeedbackBody& v);

struct LogFeedbackResult : public definition::BaseResult {
  ::kemor::config::records::LogFeedbackBody ResultBody;
};
void to_json(OJson& j, const LogFeedbackResult& v);
void from_json(const Json& j, LogFeedbackResult& v);

struct GeneralStatisticsParams {
  std::string EventType;
  std::string RequestId;
  std::string IdeType;
  std::string IdeVersion;
  std::string PluginPublisher;
  std::string PluginName;
  std::map<std::string, std::string> EventData;
};
void to_json(OJson& j, const GeneralStatisticsParams& v);
void from_json(const Json& j, GeneralStatisticsParams& v);

struct ReportTriggerInfo {
  std::string IdeType;
  std::string IdeVersion;
  std::string IdeSeries;
  std::string RecordTime = "0001-01-01T00:00:00Z";
};
void to_json(OJson& j, const ReportTriggerInfo& v);
void from_json(const Json& j, ReportTriggerInfo& v);

struct DiagnosisItem {
  std::string Type;
  std::string Title;
};
void to_json(OJson& j, const DiagnosisItem& v);
void from_json(const Json& j, DiagnosisItem& v);

struct DiagnosisItemResult {
  std::string Item;
  bool Success = false;
  int64_t Duration = 0;
  std::vector<std::string> Logs;
  std::string Error;
  std::vector<std::string> Recommendations;
};
void to_json(OJson& j, const DiagnosisItemResult& v);
void from_json(const Json& j, DiagnosisItemResult& v);

struct StartNetworkDiagnosisResponse {
  std::string DiagnosisId;
  std::string Status;
  int64_t StartTime = 0;
  std::vector<::kemor::config::records::DiagnosisItem> Items;
};
void to_json(OJson& j, const StartNetworkDiagnosisResponse& v);
void from_json(const Json& j, StartNetworkDiagnosisResponse& v);

struct NetworkDiagnosisItemNotification {
  std::string DiagnosisId;
  std::string Item;
  std::optional<::kemor::config::records::DiagnosisItemResult> Result;
  int64_t Timestamp = 0;
};
void to_json(OJson& j, const NetworkDiagnosisItemNotification& v);
void from_json(const Json& j, NetworkDiagnosisItemNotification& v);

struct NetworkDiagnosisCompletedNotification {
  std::string DiagnosisId;
  std::string Status;
  int64_t TotalDuration = 0;
  int64_t Timestamp = 0;
};
void to_json(OJson& j, const NetworkDiagnosisCompletedNotification& v);
void from_json(const Json& j, NetworkDiagnosisCompletedNotification& v);

struct GraphResult {
  OJson Outputs = OJson::object();
  OJson NodeOutputs = OJson::object();
  std::vector<std::string> NodePath;
  OJson NodeResults = OJson::object();
  bool Success = false;
  std::string Message;
};
void to_json(OJson& j, const GraphResult& v);
void from_json(const Json& j, GraphResult& v);

}  // namespace kemor::config::records
