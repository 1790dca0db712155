#pragma once
// The telemetry reporter: events (type, request id, map of texts) are completed with the fields
// every event carries, queued, and posted in batches of 30 every 3 minutes to the tracking API. A
// batch that failed is posted once more at the next flush (batches of 15), then dropped. Posting
// never happens under the queue's lock, and the queue is bounded (oldest events dropped and counted).
// Each reporting thread queues into its own list, so reporting threads never wait on each other; a
// flush merges the lists back into reporting order. An event is queued as its JSON text, encoded on the
// reporting thread: a flush only joins texts, and a record's memory is let go on the thread that made it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timer.h"
#include "common/remoting/client/http.h"

namespace kemor::core::telemetry {

using EventData = std::map<std::string, std::string>;

struct ZarnReportData {
  std::string UUid;
  int64_t EventTime = 0;
  std::string EventType;
  std::string MachineId;
  std::string OsArch;
  std::string OsVersion;
  std::string IdeType;
  std::string IdeVersion;
  std::string MorvuAid;
  std::string MorvuUid;
  std::string RequestId;
  std::string YxUid;
  std::string OrganizationId;
  std::string UserRegion;
  EventData Data;
};
// JSON text of one record (keys uuid, event_time, event_type, mid, os_arch?, ...).
std::string ToJson(const ZarnReportData& r);
std::string ToJson(const std::vector<ZarnReportData>& rs);

struct ReportTriggerInfo {
  std::string IdeType, IdeVersion, IdeSeries;
  base::TimePoint RecordTime;
};

// Request id -> the IDE that triggered it; entries expire after 300 s.
class ReportTriggerMap {
 public:
  void Store(const std::string& request_id, ReportTriggerInfo info);
  std::optional<ReportTriggerInfo> Load(const std::string& request_id) const;
  size_t Size() const;
  void Clean();

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, ReportTriggerInfo> m_;
};
ReportTriggerMap& GetReportTriggerMap();

// Builds a request for a remote path with a JSON body (signed, routed).
using RequestBuilder = std::function<base::Result<common::remoting::client::Request>(
    const std::string& method, const std::string& path, const std::string& json_body)>;

class LogReporter : public std::enable_shared_from_this<LogReporter> {
 public:
  struct Options {
    std::shared_ptr<common::remoting::client::Client> client;
    RequestBuilder build;
    size_t max_queue = 10000;
  };
  explicit LogReporter(Options options);
  ~LogReporter();

  // Queues one record; never waits on the network.
  void Queue(ZarnReportData record);
  // One flush: the retry of the last failed events (batches of 15), then the queue (batches of 30).
  void summitAsyncReport();
  // Starts the flush (every 3 min) and trigger-map cleaning (every 10 min) until ctx ends or the
  // reporter is destroyed. The reporter must be owned by a shared_ptr.
  void StartSchedules(const base::Context& ctx);

  // Posts one record alone to the tracking API.
  base::Status PostNow(const ZarnReportData& record);
  base::Result<std::string> PostHeartbeat(const ZarnReportData& record);
  base::Result<std::string> PostHeartbeatTelemetry(const ZarnReportData& record);

  // Events in the queue, events awaiting their retry, events dropped because the queue was full.
  size_t Queued() const;
  size_t AwaitingRetry() const;
  uint64_t Dropped() const;

  // Internal steps, open for tests.
  std::vector<ZarnReportData> postReports(const std::string& report_type, const std::vector<ZarnReportData>& events, size_t batch_size);
  base::Status doPost(const std::string& report_type, const std::vector<ZarnReportData>& events);

 private:
  base::Result<std::string> PostOne(const std::string& path, const ZarnReportData& record, const char* what);
  // One event as queued: its JSON text; an event without a type is counted but never posted.
  struct Encoded {
    std::string json;
    bool skip = false;
  };
  static Encoded Encode(const ZarnReportData& record);
  // Posts the events in batches; the places of those in failed batches.
  std::vector<size_t> postEncoded(const std::string& report_type, const std::vector<Encoded>& events, size_t batch_size);
  base::Status postBody(const std::string& report_type, const std::string& body);
  struct Producer;
  // The calling thread's queue, made on its first event.
  Producer& producer();
  // Drops the oldest queued events while more than max_queue are queued.
  void dropOldest();
  // Takes every queued event, in reporting order.
  std::vector<Encoded> takeQueued();

  Options options_;
  const uint64_t id_;
  std::mutex flush_mu_;  // one flush at a time
  mutable std::mutex mu_;
  bool lastPostSuccess_ = true;
  std::vector<Encoded> failed_;
  mutable std::mutex producers_mu_;
  std::vector<std::shared_ptr<Producer>> producers_;
  std::atomic<uint64_t> seq_{0};
  std::atomic<size_t> queued_{0};
  std::atomic<uint64_t> dropped_{0};
  std::vector<std::shared_ptr<base::Ticker>> tickers_;
};

// Builds one record: user ids, feature flags, regions, IDE, version and platform fields.
ZarnReportData ReportData(const std::string& event_type, const std::string& request_id, EventData data);

// Queues an event on the global reporter (dropped with a warning before InitReporter).
void Report(const std::string& event_type, const std::string& request_id, EventData data);
// Posts an event at once and returns the post's error.
base::Status ReportSync(const std::string& event_type, const std::string& request_id, EventData data);

// Creates the global reporter and starts its schedules, once; later calls do nothing. The engine gives
// it the "default" client and the signed request builder of the remote service.
void InitReporter(LogReporter::Options options);
// Installs a reporter made from options as the global one (for tests and the uninstall command).
std::shared_ptr<LogReporter> InstallReporter(LogReporter::Options options);
void ResetReporterForTest();
std::shared_ptr<LogReporter> GetReporter();

// "linux_amd64", "darwin_arm64".
std::string OsArch();

}  // namespace kemor::core::telemetry
