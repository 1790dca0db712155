#pragma once
// The sampled completion report ("back-flow-completion") and the next-edit report ("back-flow-nes"):
// a prediction is reported at once inside an edit-sequence window or on a sampling hit, else kept for
// three minutes and reported when the editor says its suggestion was shown, accepted or dismissed.

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/timer.h"
#include "definition/service_records.h"
#include "indexing/file_change/file_change.h"
#include "service/back_flow/gate.h"

namespace kemor::service::back_flow {

inline constexpr int64_t enableTimeDurationCompletion = 300;  // seconds
inline constexpr int64_t kCompletionNesMaxPayload = 51200;
inline constexpr size_t kNesFileContentMaxEncoded = 20480;
inline constexpr int64_t defaultBackFlowNesRenderedRatio = 50;
inline constexpr base::Duration kNesCacheTtl = std::chrono::minutes(3);

// True when this completion is reported: inside the five minutes after a sampling hit, or on a new hit.
bool BackFlowCompletionEnabled(const std::string& workspacePath);
// Forgets the last hit (tests).
void ResetCompletionWindowForTest();

// What the completion request tells the reporter.
struct CompletionRequestInfo {
  bool Stream = false;
};

class CompletionReporter {
 public:
  CompletionReporter(std::string requestId, bool isSync) : requestId_(std::move(requestId)), isSync_(isSync) {}
  // Builds and queues the report; payloads above 51200 bytes are dropped.
  void Fire(const base::Context& ctx, const std::optional<nlohmann::json>& inputData, const std::optional<nlohmann::json>& contextData,
            const std::string& modelResponse);

 private:
  std::string requestId_;
  std::string codebaseId_;
  bool isSync_ = false;
};
// None (with an error line) when the request carries no completion parameters.
std::shared_ptr<CompletionReporter> NewCompletionReporter(const base::Context& ctx, const std::string& requestId,
                                                          const std::optional<CompletionRequestInfo>& request);

// The model's answer to a next-edit prediction.
struct NesModelResponse {
  std::string Message;
  bool HasValidContent = false;
};

class NesReporter {
 public:
  NesReporter(std::string sessionId, std::string requestId, std::string workspacePath, int64_t entryTimestamp,
              std::string fileContent);
  void FillResponse(const std::string& codebaseId, std::vector<std::shared_ptr<indexing::file_change::FileChange>> changes,
                    std::optional<nlohmann::json> predictRequest, const std::string& contextData, const NesModelResponse& response);
  // Sends the report once.
  void Fire(const std::string& editSeqReportId);
  bool HasValidContent() const;

 private:
  mutable std::mutex mu_;
  std::string sessionId_, requestId_, codebaseId_, workspacePath_;
  std::optional<std::vector<std::shared_ptr<indexing::file_change::FileChange>>> changes_;
  int64_t entryTimestamp_ = 0;
  std::string fileContent_;
  base::TimePoint recordStartTime_;
  std::string modelResponse_;
  bool modelResponseHasValidContent_ = false;
  std::string contextData_;
  std::optional<nlohmann::json> inlineEditPredictRequest_;
  std::atomic<int32_t> fired_{0};
};

// (sampled, the edit-sequence report id of the window that took it).
std::pair<bool, std::string> BackFlowNesEnabled(const base::Context& ctx, const std::string& workspacePath);
bool sampleByNesRenderedRatio();

class BackFlowNesManager {
 public:
  BackFlowNesManager();
  // Fires at once when sampled; else keeps a reporter with a usable answer for three minutes.
  void ProcessReporter(const base::Context& ctx, const std::string& requestId, const std::string& workspacePath,
                       std::shared_ptr<NesReporter> reporter);
  // "code-nes-shown", "code-inline-edit-accept" and "code-inline-edit-dispose" fire a kept reporter (sampled).
  void ProcessGeneralStatisticsParams(const base::Context& ctx, const std::string& workspacePath,
                                      const definition::GeneralStatisticsParams* params);
  void doFireByRequestId(const std::string& requestId);
  // Drops entries older than three minutes.
  void Sweep();
  size_t Size();

 private:
  struct Entry {
    std::shared_ptr<NesReporter> reporter;
    base::TimePoint stored;
  };
  std::mutex mu_;
  std::map<std::string, Entry> cache_;
};

BackFlowNesManager& GlobalBackFlowNesManager();

}  // namespace kemor::service::back_flow
