#pragma once
// The housekeeping methods: initialize, ping, exit, feedback, statistics, diagnosis log and network
// diagnosis.
#include <map>
#include <string>
#include <vector>

#include "core/transport/handler/rpc/typed.h"
#include "core/transport/handler/rpc/workspace_manager.h"
#include "util/record.h"

namespace kemor::core::api::system {

namespace rpc = core::transport::handler::rpc;
using rpc::Json;

struct PingResult {
  bool success = false;
  KEMOR_FIELDS(io("success", s.success);)
};
KEMOR_RECORD(PingResult);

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
  KEMOR_FIELDS(io("requestId", s.requestId); io("sessionId", s.sessionId); io("userId", s.userId);
               io.opt("organizationId", s.organizationId); io("chatTask", s.chatTask);
               io("checkBoxItems", s.checkBoxItems); io("adviceText", s.adviceText); io("context", s.context);
               io("shareContext", s.shareContext);)
};
KEMOR_RECORD(FeedbackDislikeParam);
using FeedbackDislikeSubmitResult = PingResult;

struct LogFeedbackParams {
  std::string feedback;
  std::string pluginLogFile;
  std::string ideLogDir;
  std::vector<std::string> imageUris;
  KEMOR_FIELDS(io("feedback", s.feedback); io("pluginLogFile", s.pluginLogFile); io("ideLogDir", s.ideLogDir);
               io("imageUris", s.imageUris);)
};
KEMOR_RECORD(LogFeedbackParams);

struct FeedbackIdBody {
  std::string feedbackId;
  KEMOR_FIELDS(io("feedbackId", s.feedbackId);)
};
KEMOR_RECORD(FeedbackIdBody);

struct LogFeedbackResult {
  std::string requestId;
  std::string errorCode;
  std::string errorMessage;
  Json extraInfo;
  Json Result;  // always null: the body travels under "result"
  FeedbackIdBody result;
  KEMOR_FIELDS(io("requestId", s.requestId); io("errorCode", s.errorCode); io("errorMessage", s.errorMessage);
               io.members("extraInfo", s.extraInfo); io.any("Result", s.Result); io("result", s.result);)
};
KEMOR_RECORD(LogFeedbackResult);

struct GeneralStatisticsParams {
  std::string eventType;
  std::string requestId;
  std::string ideType;
  std::string ideVersion;
  std::string pluginPublisher;
  std::string pluginName;
  std::optional<std::map<std::string, std::string>> eventData;  // read by hand: values that are not text as JSON text
  KEMOR_FIELDS(io("eventType", s.eventType); io("requestId", s.requestId); io("ideType", s.ideType);
               io("ideVersion", s.ideVersion); io("pluginPublisher", s.pluginPublisher);
               io("pluginName", s.pluginName);)
};
KEMOR_RECORD(GeneralStatisticsParams);

struct DiagnosisItem {
  std::string type;
  std::string title;
  KEMOR_FIELDS(io("type", s.type); io("title", s.title);)
};
KEMOR_RECORD(DiagnosisItem);
struct StartNetworkDiagnosisResponse {
  std::string diagnosisId;
  std::string status;
  int64_t startTime = 0;
  std::vector<DiagnosisItem> items;
  KEMOR_FIELDS(io("diagnosisId", s.diagnosisId); io("status", s.status); io("startTime", s.startTime);
               io.list("items", s.items);)
};
KEMOR_RECORD(StartNetworkDiagnosisResponse);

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

}  // namespace kemor::core::api::system
