#pragma once
// The housekeeping methods: initialize, ping, exit, feedback, statistics, diagnosis log and network
// diagnosis.
#include <map>
#include <string>
#include <vector>

#include "core/transport/handler/rpc/typed.h"
#include "core/transport/handler/rpc/workspace_manager.h"

namespace kemor::core::api::system {

namespace rpc = core::transport::handler::rpc;
using rpc::Json;

struct PingResult {
  bool success = false;
};

struct FeedbackDislikeParam {
  std::string requestId;
  std::string sessionId;
  std::string userId;
  std::string organizationId;
  std::string chatTask;
  std::string checkBoxItems;
  std::string adviceText;
  std::string context;
  bool shareContext = false;
};
using FeedbackDislikeSubmitResult = PingResult;

struct LogFeedbackParams {
  std::string feedback;
  std::string pluginLogFile;
  std::string ideLogDir;
  std::vector<std::string> imageUris;
};
struct LogFeedbackResult {
  std::string requestId;
  std::string errorCode;
  std::string errorMessage;
  Json extraInfo;
  std::string feedbackId;
};

struct GeneralStatisticsParams {
  std::string eventType;
  std::string requestId;
  std::string ideType;
  std::string ideVersion;
  std::string pluginPublisher;
  std::string pluginName;
  std::optional<std::map<std::string, std::string>> eventData;
};

struct DiagnosisItem {
  std::string type;
  std::string title;
};
struct StartNetworkDiagnosisResponse {
  std::string diagnosisId;
  std::string status;
  int64_t startTime = 0;
  std::vector<DiagnosisItem> items;
};

// Registers the eight methods, once at start-up.
void InitHandlers();

// Handlers, exposed for tests.
base::Result<rpc::InitializeResult> InitializeHandler(rpc::HandlerContext& hc, rpc::InitializeParams& p);
base::Result<FeedbackDislikeSubmitResult> FeedbackHandler(rpc::HandlerContext& hc, FeedbackDislikeParam& p);
// Reports the event; a completion trigger (or a chat with workspace features) is kept in telemetry's
// trigger map under the request id.
base::Result<rpc::EmptyResponse> GeneralStatisticsHandler(rpc::HandlerContext& hc, GeneralStatisticsParams& p);
base::Result<LogFeedbackResult> ReportDiagnosisLogHandler(rpc::HandlerContext& hc, LogFeedbackParams& p);

// Fills `context` from the chat database: the session's records up to the feedback's record.
void completeChatContext(FeedbackDislikeParam& p);

// A log file of the diagnosis bundle as read: under `roots` only, a log file name, at most `cap` bytes
// (the end of a longer file).
struct CollectedLog {
  std::string name;
  std::string content;
};
base::Result<CollectedLog> ReadDiagnosisLog(const std::string& path, const std::vector<std::string>& roots, size_t cap);
inline constexpr size_t kDiagnosisLogCap = 20u << 20;

void from_json(const Json& j, FeedbackDislikeParam& v);
void to_json(Json& j, const FeedbackDislikeParam& v);
void to_json(Json& j, const PingResult& v);
void from_json(const Json& j, LogFeedbackParams& v);
void to_json(Json& j, const LogFeedbackResult& v);
void from_json(const Json& j, GeneralStatisticsParams& v);
void to_json(Json& j, const StartNetworkDiagnosisResponse& v);

}  // namespace kemor::core::api::system
