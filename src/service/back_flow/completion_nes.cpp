#include "service/back_flow/completion_nes.h"

#include "auth/user_info.h"
#include "common/logging/logging.h"
#include "global/global.h"
#include "core/telemetry/reporter.h"
#include "service/back_flow/edit_seq.h"

namespace kemor::service::back_flow {
namespace {

namespace log = common::logging;

std::atomic<int64_t> backFlowCompletionEnabledTime{0};

int64_t UnixSeconds() { return std::chrono::duration_cast<std::chrono::seconds>(base::Now().time_since_epoch()).count(); }

// Adds the size fields and queues the event when the payload is within the limit.
void SendMeasured(const char* event, const std::string& requestId, Payload p, int64_t size) {
  if (size > kCompletionNesMaxPayload) return;
  p["ext_info_size_map"] = SizeMapJson(PayloadSizeMap(p));
  p["ext_info_size"] = std::to_string(size);
  core::telemetry::Report(event, requestId, std::move(p));
}

}  // namespace

bool BackFlowCompletionEnabled(const std::string& workspacePath) {
  if (!BackFlowEnabled(workspacePath).first) return false;
  if (UnixSeconds() - backFlowCompletionEnabledTime.load() < enableTimeDurationCompletion) return true;
  auto t = DrawBelow(100);
  auto ratio = FlagInt("backflow.nes.ratio", defaultBackFlowNesRatio);
  if (t >= ratio) {
    log::Debugf("BackFlowCompletionEnabled -> false: ratio({}) <= t({})", ratio, t);
    return false;
  }
  backFlowCompletionEnabledTime.store(UnixSeconds());
  return true;
}

void ResetCompletionWindowForTest() { backFlowCompletionEnabledTime.store(0); }

std::shared_ptr<CompletionReporter> NewCompletionReporter(const base::Context&, const std::string& requestId,
                                                          const std::optional<CompletionRequestInfo>& request) {
  if (!request) {
    log::Errorf("[back-flow][completion-reporter][{}] predictParam.Parameter is nil", requestId);
    return nullptr;
  }
  return std::make_shared<CompletionReporter>(requestId, !request->Stream);
}

void CompletionReporter::Fire(const base::Context&, const std::optional<nlohmann::json>& inputData,
                              const std::optional<nlohmann::json>& contextData, const std::string& modelResponse) {
  Payload p;
  p["ver"] = "1";
  p["codebase_id"] = codebaseId_;
  p["model_response"] = modelResponse;
  p["is_sync"] = isSync_ ? "true" : "false";
  if (inputData) p["input_data_gzip_b64"] = GzipThenBase64(inputData->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  p["context_data_gzip_b64"] =
      GzipThenBase64(contextData ? contextData->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null");
  auto size = PayloadSize(p);
  log::Debugf("[back-flow][completion-finish][{}] report at completion finish, extInfoSize: {}", requestId_, size);
  SendMeasured(kEventCompletion, requestId_, std::move(p), size);
}

NesReporter::NesReporter(std::string sessionId, std::string requestId, std::string workspacePath, int64_t entryTimestamp,
                         std::string fileContent)
    : sessionId_(std::move(sessionId)),
      requestId_(std::move(requestId)),
      workspacePath_(std::move(workspacePath)),
      entryTimestamp_(entryTimestamp),
      fileContent_(std::move(fileContent)),
      recordStartTime_(base::Now()) {}

void NesReporter::FillResponse(const std::string& codebaseId, std::vector<std::shared_ptr<indexing::file_change::FileChange>> changes,
                               std::optional<nlohmann::json> predictRequest, const std::string& contextData,
                               const NesModelResponse& response) {
  std::lock_guard lock(mu_);
  codebaseId_ = codebaseId;
  changes_ = std::move(changes);
  inlineEditPredictRequest_ = std::move(predictRequest);
  modelResponse_ = response.Message;
  modelResponseHasValidContent_ = response.HasValidContent;
  contextData_ = contextData;
}

bool NesReporter::HasValidContent() const {
  std::lock_guard lock(mu_);
  return modelResponseHasValidContent_;
}

void NesReporter::Fire(const std::string& editSeqReportId) {
  int32_t expected = 0;
  if (!fired_.compare_exchange_strong(expected, 1)) return;
  Payload p;
  std::string sessionId, requestId;
  {
    std::lock_guard lock(mu_);
    sessionId = sessionId_;
    requestId = requestId_;
    p["ver"] = "7";
    p["session_id"] = sessionId_;
    p["codebase_id"] = codebaseId_;
    p["model_response"] = modelResponse_;
    p["model_response_has_valid_content"] = modelResponseHasValidContent_ ? "true" : "false";
    p["edit_seq_report_id"] = editSeqReportId;
    p["user_type"] = auth::GetUserType();
    fillTarvelTags(p, workspacePath_);
    if (changes_) p["file_change_diffs_gzip_b64"] = GzipThenBase64(changesToDiff(&*changes_));
    if (inlineEditPredictRequest_) p["inline_edit_predict_request_gzip_b64"] = GzipThenBase64(inlineEditPredictRequest_->dump());
    p["entry_timestamp"] = std::to_string(entryTimestamp_);
    auto cost = std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - recordStartTime_).count();
    p["cost_time_ms"] = std::to_string(cost);
    p["context_data"] = GzipThenBase64(contextData_);
    auto content = GzipThenBase64(fileContent_);
    if (content.size() <= kNesFileContentMaxEncoded) p["file_content_gzip_b64"] = std::move(content);
    auto size = PayloadSize(p);
    log::Debugf("[back-flow][nes-finish][{}][{}] report at nes finish, extInfoSize: {}, cost time(ms): {}", sessionId, requestId,
                size, cost);
    SendMeasured(kEventNes, requestId, std::move(p), size);
  }
}

std::pair<bool, std::string> BackFlowNesEnabled(const base::Context& ctx, const std::string& workspacePath) {
  auto [r, reason] = GlobalEditSeqManager().backFlowNesEnabled(ctx, workspacePath);
  if (r) return {true, r->ReportId()};
  if (global::DebugMode) log::Debugf("[back-flow][nes][{}] skip report, skipReason: {}", workspacePath, reason);
  return {false, ""};
}

bool sampleByNesRenderedRatio() { return DrawBelow(100) < FlagInt("backflow.nes.rendered.ratio", defaultBackFlowNesRenderedRatio); }

BackFlowNesManager::BackFlowNesManager() = default;

void BackFlowNesManager::ProcessReporter(const base::Context& ctx, const std::string& requestId, const std::string& workspacePath,
                                         std::shared_ptr<NesReporter> reporter) {
  if (!reporter || !BackFlowEnabled(workspacePath).first) return;
  if (auto [sampled, reportId] = BackFlowNesEnabled(ctx, workspacePath); sampled) {
    reporter->Fire(reportId);
    return;
  }
  if (!reporter->HasValidContent()) return;
  std::lock_guard lock(mu_);
  cache_[requestId] = Entry{std::move(reporter), base::Now()};
}

void BackFlowNesManager::ProcessGeneralStatisticsParams(const base::Context&, const std::string& workspacePath,
                                                        const definition::GeneralStatisticsParams* params) {
  if (!params || params->RequestId.empty() || !BackFlowEnabled(workspacePath).first) return;
  const auto& t = params->EventType;
  if (t != "code-nes-shown" && t != "code-inline-edit-accept" && t != "code-inline-edit-dispose") return;
  if (!sampleByNesRenderedRatio()) return;
  doFireByRequestId(params->RequestId);
}

void BackFlowNesManager::doFireByRequestId(const std::string& requestId) {
  std::shared_ptr<NesReporter> r;
  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(requestId);
    if (it == cache_.end() || base::Now() - it->second.stored >= kNesCacheTtl) return;
    r = it->second.reporter;
  }
  r->Fire("");
}

void BackFlowNesManager::Sweep() {
  auto now = base::Now();
  std::lock_guard lock(mu_);
  std::erase_if(cache_, [now](const auto& kv) { return now - kv.second.stored >= kNesCacheTtl; });
}

size_t BackFlowNesManager::Size() {
  std::lock_guard lock(mu_);
  return cache_.size();
}

BackFlowNesManager& GlobalBackFlowNesManager() {
  static auto* m = [] {
    auto* manager = new BackFlowNesManager();
    base::Every(base::Background(), std::chrono::minutes(1), [manager] { manager->Sweep(); });
    return manager;
  }();
  return *m;
}

}  // namespace kemor::service::back_flow
