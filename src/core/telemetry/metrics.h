#pragma once
// Measurements of other packages turned into telemetry events: context compaction of the agents, how
// many lines an agent turn changed are still on disk minutes later, the login event, and the hourly
// counters of remote-retrieval completions. Also process-local counters of local completions.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "core/telemetry/reporter.h"
#include "definition/records.h"
#include "definition/working_space_records.h"

namespace kemor::core::telemetry {

struct CompactMetrics {
  std::string SessionId, RequestId, CallId;
  bool IsSuccess = false;
  std::string ErrorMsg;
  std::chrono::nanoseconds CompactDuration{0};
  int64_t TokensBefore = 0, TokensAfter = 0;
  double CompressRatio = 0;
  std::string Source, CompactorType;
  bool IsAsync = false;
  std::chrono::nanoseconds AsyncWaitDuration{0};
};

struct CompactToolCallMetrics {
  std::string SessionId, RequestId;
  int64_t ToolCallCountAfterCompact = 0;
  std::string CompactorType, Mode, FinishStatus;
};

// Event data of "agent-context-compact" and "agent-compact-tool-call".
EventData CompactMetricsData(const CompactMetrics& m);
EventData CompactToolCallMetricsData(const CompactToolCallMetrics& m);
// Queue the events; a failure while building is logged, never thrown.
void ReportCompactMetrics(const CompactMetrics& m);
void ReportCompactToolCallMetrics(const CompactToolCallMetrics& m);

// One file an agent turn changed; line hashes are 64-bit FNV-1a of normalised lines.
struct fileChanged {
  std::string path;
  std::string beforeContent, afterContent;
  std::set<uint64_t> realAddLineHash, realDelLineHash;
};
// The line without white space at its ends and without inner tabs, line and form feeds, returns and
// spaces; and its hash.
std::string NormalizeLine(std::string_view line);
uint64_t LineHash(std::string_view normalized);
// The changed files of a turn's working-space records (deleted files and records without a file skipped).
std::vector<fileChanged> calcFileChanged(const std::vector<definition::WorkingSpaceFileVO>& files);
// Event data of one measurement "after" minutes after the turn.
EventData RemainRateData(const std::string& requestSetId, const std::string& sessionId,
                         const std::vector<fileChanged>& files, int afterMinutes);
// Called at the end of an agent turn: measures 1, 5, 15 and 30 minutes later. Nothing when no file changed.
void ReportCodeChangeRemainRate(const std::string& sessionId, const std::string& requestSetId,
                                const std::vector<definition::WorkingSpaceFileVO>& files);

// The login event; IDE keys only with an IDE configuration.
EventData LoginData(const std::string& loginType, const std::optional<definition::IdeConfig>& ide);
void ReportLogin(const base::Context& ctx, const std::string& loginType, const std::optional<definition::IdeConfig>& ide);

struct RemoteRagCompletionStats {
  int64_t Event = 0, CacheHit = 0, Request = 0, RequestValid = 0, ReqSuccess = 0;
};
// Adds the counters of v to the process-wide ones.
void RemoteRagCompletionStatInc(const RemoteRagCompletionStats& v);
// The hourly report: when usage reports are allowed, takes and zeroes the counters and sends them.
void reportRemoteRagCompletionStats();
// Starts the hourly report (first one hour from now) until ctx ends.
void InitCompletion(const base::Context& ctx);

// Local completion counters; nothing reads them outside this package.
void AddCompletionRecord(const std::string& completion, const std::string& source, int rank,
                         std::chrono::milliseconds responseTime, bool cacheUsed);
void AddCompletionFailedRecord(std::chrono::milliseconds responseTime, int listLength, bool cacheUsed);
void AddPostprocessStat(std::chrono::milliseconds postprocessTime);

}  // namespace kemor::core::telemetry
