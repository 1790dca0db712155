#include "core/telemetry/reporter.h"

#include <execinfo.h>

#include <algorithm>
#include <random>
#include <shared_mutex>
#include <utility>

#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/telemetry/current_user.h"
#include "core/telemetry/region_source.h"
#include "global/global.h"
#include "util/flags.h"
#include "util/sysinfo.h"
#include "util/uuid.h"

namespace kemor::core::telemetry {
namespace {

namespace log = common::logging;
using common::remoting::client::Request;
using common::remoting::client::Response;

const std::map<std::string, std::string> kReportPaths = {{"tracking", "/api/v1/tracking"}};

std::string Dump(const nlohmann::ordered_json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// s as a JSON string, written as Dump writes it: plain ASCII as is, anything else through the library.
void AppendString(std::string& out, const std::string& s) {
  const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) {
    out += Dump(nlohmann::ordered_json(s));
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

void AppendField(std::string& out, std::string_view key, const std::string& value) {
  out += '"';
  out += key;
  out += "\":";
  AppendString(out, value);
  out += ',';
}

// A map of texts as a JSON object, keys in the map's order.
void AppendObject(std::string& out, const std::map<std::string, std::string>& m) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!std::exchange(first, false)) out += ',';
    AppendString(out, k);
    out += ':';
    AppendString(out, v);
  }
  out += '}';
}

// The record's JSON object (keys uuid, event_time, event_type, mid, os_arch?, ...), written directly: it is
// encoded for every event on the reporting thread.
void AppendRecord(std::string& out, const ZarnReportData& r) {
  out += '{';
  AppendField(out, "uuid", r.UUid);
  out += "\"event_time\":";
  out += std::to_string(r.EventTime);
  out += ',';
  AppendField(out, "event_type", r.EventType);
  AppendField(out, "mid", r.MachineId);
  if (!r.OsArch.empty()) AppendField(out, "os_arch", r.OsArch);
  if (!r.OsVersion.empty()) AppendField(out, "os_version", r.OsVersion);
  if (!r.IdeType.empty()) AppendField(out, "ide_type", r.IdeType);
  if (!r.IdeVersion.empty()) AppendField(out, "ide_version", r.IdeVersion);
  AppendField(out, "aid", r.MorvuAid);
  AppendField(out, "uid", r.MorvuUid);
  AppendField(out, "rid", r.RequestId);
  AppendField(out, "yid", r.YxUid);
  AppendField(out, "oid", r.OrganizationId);
  if (!r.UserRegion.empty()) AppendField(out, "user_region", r.UserRegion);
  out += "\"event_data\":";
  AppendObject(out, r.Data);
  out += '}';
}

std::string StackText(size_t limit) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n && names != nullptr; ++i) {
    out += names[i];
    out += '\n';
  }
  std::free(names);
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string Get(const EventData& d, const std::string& k) {
  auto it = d.find(k);
  return it == d.end() ? "" : it->second;
}

// Read on every event, so readers share the lock. (GCC 12's atomic<shared_ptr> unlocks a load with a relaxed
// store, which leaves a load and a later store unordered.)
std::shared_mutex g_reporter_mu;
std::shared_ptr<LogReporter> g_reporter;
// Changes with g_reporter (under its lock): a reporting thread keeps a copy of the reporter until then, so
// that reporting threads share no lock and no count.
std::atomic<uint64_t> g_reporter_version{0};

const std::shared_ptr<LogReporter>& ThreadReporter() {
  thread_local uint64_t seen = UINT64_MAX;
  thread_local std::shared_ptr<LogReporter> mine;
  if (g_reporter_version.load(std::memory_order_acquire) != seen) {
    std::shared_ptr<LogReporter> old;  // let go of outside the lock
    std::shared_lock lock(g_reporter_mu);
    old = std::exchange(mine, g_reporter);
    seen = g_reporter_version.load(std::memory_order_relaxed);
  }
  return mine;
}
std::once_flag g_init_once;
std::atomic<uint64_t> g_next_reporter_id{1};

}  // namespace

std::string ToJson(const ZarnReportData& r) {
  std::string out;
  out.reserve(512);
  AppendRecord(out, r);
  return out;
}
std::string ToJson(const std::vector<ZarnReportData>& rs) {
  std::string out = "[";
  for (const auto& r : rs) {
    if (out.size() > 1) out += ',';
    AppendRecord(out, r);
  }
  out += ']';
  return out;
}

std::string OsArch() {
#if defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__aarch64__)
  return os + "_arm64";
#elif defined(__x86_64__)
  return os + "_amd64";
#else
  return os + "_unknown";
#endif
}

void ReportTriggerMap::Store(const std::string& request_id, ReportTriggerInfo info) {
  std::unique_lock lock(mu_);
  m_[request_id] = std::move(info);
}
std::optional<ReportTriggerInfo> ReportTriggerMap::Load(const std::string& request_id) const {
  std::shared_lock lock(mu_);
  auto it = m_.find(request_id);
  if (it == m_.end()) return std::nullopt;
  return it->second;
}
size_t ReportTriggerMap::Size() const {
  std::shared_lock lock(mu_);
  return m_.size();
}
void ReportTriggerMap::Clean() {
  const base::TimePoint cutoff = base::Now() - std::chrono::seconds(300);
  std::unique_lock lock(mu_);
  std::erase_if(m_, [&](const auto& kv) { return kv.second.RecordTime < cutoff; });
}
ReportTriggerMap& GetReportTriggerMap() {
  static ReportTriggerMap m;
  return m;
}

ZarnReportData ReportData(const std::string& event_type, const std::string& request_id, EventData data) {
  ZarnReportData r;
  const auto regions = GetRegionSnapshot();
  if (auto user = GetCurrentUser()) {
    r.MorvuAid = user->Aid;
    r.MorvuUid = user->Uid;
    r.YxUid = user->YxUid;
    r.OrganizationId = user->OrgId;
    if (!user->UserSourceChannel.empty()) data["user_source_channel"] = user->UserSourceChannel;
    if (regions && !regions->CodebaseRegion.empty()) data["user_region"] = regions->CodebaseRegion;
  }
  const util::FlagSource& flagSource = util::Flags();
  std::map<std::string, std::string> flags;
  if (auto series = Get(data, "ide_series"); !series.empty()) {
    if (auto scope = flagSource.GetExperimentTypeByIdeSeries(series); !scope.empty()) {
      for (auto& [k, v] : flagSource.GetExperimentConfigs(scope)) flags[scope + "." + k] = v;
    }
  }
  for (auto& [k, v] : flagSource.GetExperimentConfigs(util::kFlagScopeClient)) flags["client." + k] = v;
  std::string features;
  AppendObject(features, flags);
  data["expr_features"] = std::move(features);
  if (regions) {
    if (regions->CenterNode) data["region_center"] = util::ParseRegionFromEndpoint(regions->CenterNode->Endpoint);
    if (regions->InferenceNode) data["region_inference"] = util::ParseRegionFromEndpoint(regions->InferenceNode->Endpoint);
    if (regions->NesNode) data["region_nes"] = util::ParseRegionFromEndpoint(regions->NesNode->Endpoint);
    for (const auto& [kind, node] : regions->DataNodes) {
      data["region_data_" + kind] = node.Region.empty() ? util::ParseRegionFromEndpoint(node.Endpoint) : node.Region;
    }
  }
  data["product_type"] = "kemor";
  if (Get(data, "ide_type").empty()) {
    if (global::IsBuildForIde()) {
      auto ides = global::IdeInfoSnapshot();
      data["ide_type"] = ides.empty() ? "" : ides.begin()->second.ideSeries;
      data["ide_version"] = ides.empty() ? "" : ides.begin()->second.ideVersion;
    } else {
      data["ide_type"] = "plugin";
      data["ide_version"] = Get(data, "ide_version");
    }
  }
  data["zarn_version"] = global::ZarnVersion;
  data["os_arch"] = OsArch();
  data["os_version"] = util::GetOsVersion();

  r.UUid = util::NewUUID();
  r.EventTime = base::UnixMillis(base::Now());
  r.EventType = event_type;
  r.MachineId = util::GetMachineId(true);
  r.OsArch = data["os_arch"];
  r.OsVersion = data["os_version"];
  r.IdeType = Get(data, "ide_type");
  r.IdeVersion = Get(data, "ide_version");
  r.UserRegion = Get(data, "user_region");
  r.RequestId = request_id;
  r.Data = std::move(data);
  return r;
}

// One reporting thread's events, each with its place in the reporter's order.
struct LogReporter::Producer {
  std::mutex mu;
  std::deque<std::pair<uint64_t, Encoded>> events;
};

LogReporter::LogReporter(Options options) : options_(std::move(options)), id_(g_next_reporter_id.fetch_add(1)) {}

LogReporter::~LogReporter() {
  for (auto& t : tickers_) t->Stop();
}

LogReporter::Producer& LogReporter::producer() {
  // Reporter id -> this thread's queue in it; the entries of reporters that are gone are let go.
  thread_local std::vector<std::pair<uint64_t, std::shared_ptr<Producer>>> mine;
  for (auto& [id, p] : mine) {
    if (id == id_) return *p;
  }
  if (mine.size() >= 8) std::erase_if(mine, [](const auto& e) { return e.second.use_count() == 1; });
  auto p = std::make_shared<Producer>();
  {
    std::lock_guard lock(producers_mu_);
    producers_.push_back(p);
  }
  mine.emplace_back(id_, p);
  return *p;
}

LogReporter::Encoded LogReporter::Encode(const ZarnReportData& record) { return {ToJson(record), record.EventType.empty()}; }

void LogReporter::Queue(ZarnReportData record) {
  Encoded e = Encode(record);
  Producer& p = producer();
  // Counted before it is visible, so that a flush never takes more than was counted.
  const size_t queued = queued_.fetch_add(1) + 1;
  {
    std::lock_guard lock(p.mu);
    p.events.emplace_back(seq_.fetch_add(1), std::move(e));
  }
  if (options_.max_queue > 0 && queued > options_.max_queue) dropOldest();
}

void LogReporter::dropOldest() {
  std::lock_guard lock(producers_mu_);
  while (queued_.load() > options_.max_queue) {
    Producer* oldest = nullptr;
    uint64_t first = 0;
    for (auto& p : producers_) {
      std::lock_guard l(p->mu);
      if (!p->events.empty() && (!oldest || p->events.front().first < first)) {
        oldest = p.get();
        first = p->events.front().first;
      }
    }
    if (!oldest) return;
    // Only the owner adds (at the back) and only holders of producers_mu_ take: the front is still first.
    std::lock_guard l(oldest->mu);
    oldest->events.pop_front();
    queued_.fetch_sub(1);
    dropped_.fetch_add(1);
  }
}

std::vector<LogReporter::Encoded> LogReporter::takeQueued() {
  // Each list is swapped out under its lock, so a reporting thread waits only for the swap.
  std::vector<std::deque<std::pair<uint64_t, Encoded>>> taken;
  {
    std::lock_guard lock(producers_mu_);
    taken.resize(producers_.size());
    for (size_t i = 0; i < producers_.size(); ++i) {
      std::lock_guard l(producers_[i]->mu);
      taken[i].swap(producers_[i]->events);
    }
    // A queue whose thread has ended (only this list holds it) goes once it is empty: its thread may have
    // added events after the swap above and before it ended; those are taken at the next flush.
    std::erase_if(producers_, [](const auto& p) {
      if (p.use_count() != 1) return false;
      std::lock_guard l(p->mu);
      return p->events.empty();
    });
  }
  std::vector<std::pair<uint64_t, Encoded*>> order;
  for (auto& list : taken) {
    for (auto& [seq, e] : list) order.emplace_back(seq, &e);
  }
  queued_.fetch_sub(order.size());
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Encoded> out;
  out.reserve(order.size());
  for (auto& [seq, e] : order) out.push_back(std::move(*e));
  return out;
}

size_t LogReporter::Queued() const { return queued_.load(); }
size_t LogReporter::AwaitingRetry() const {
  std::lock_guard lock(mu_);
  return failed_.size();
}
uint64_t LogReporter::Dropped() const { return dropped_.load(); }

void LogReporter::summitAsyncReport() {
  std::lock_guard flush(flush_mu_);
  std::vector<Encoded> retry, current = takeQueued();
  bool last_ok;
  {
    std::lock_guard lock(mu_);
    retry.swap(failed_);
    last_ok = lastPostSuccess_;
  }
  const uint64_t dropped = dropped_.exchange(0);
  if (dropped > 0) log::Warnf("Telemetry queue full, dropped {} oldest events", dropped);
  if (!last_ok && !retry.empty()) (void)postEncoded("tracking", retry, 15);  // second failures are dropped
  auto failedAt = postEncoded("tracking", current, 30);
  log::Infof("Reported {}/{} events", current.size() - failedAt.size(), current.size());
  std::vector<Encoded> failed;
  failed.reserve(failedAt.size());
  for (size_t i : failedAt) failed.push_back(std::move(current[i]));
  std::lock_guard lock(mu_);
  lastPostSuccess_ = failed.empty();
  failed_ = std::move(failed);
}

std::vector<size_t> LogReporter::postEncoded(const std::string& report_type, const std::vector<Encoded>& events,
                                             size_t batch_size) {
  std::vector<size_t> failed, batch;
  std::string body;
  auto flush_batch = [&] {
    if (batch.empty()) return;
    body.assign(1, '[');
    for (size_t i : batch) {
      if (body.size() > 1) body += ',';
      body += events[i].json;
    }
    body += ']';
    if (!postBody(report_type, body)) failed.insert(failed.end(), batch.begin(), batch.end());
    batch.clear();
  };
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].skip) continue;
    batch.push_back(i);
    if (batch.size() >= batch_size) flush_batch();
  }
  flush_batch();
  return failed;
}

std::vector<ZarnReportData> LogReporter::postReports(const std::string& report_type, const std::vector<ZarnReportData>& events,
                                                     size_t batch_size) {
  std::vector<Encoded> encoded;
  encoded.reserve(events.size());
  for (const auto& e : events) encoded.push_back(Encode(e));
  std::vector<ZarnReportData> failed;
  for (size_t i : postEncoded(report_type, encoded, batch_size)) failed.push_back(events[i]);
  return failed;
}

base::Status LogReporter::doPost(const std::string& report_type, const std::vector<ZarnReportData>& events) {
  return postBody(report_type, ToJson(events));
}

base::Status LogReporter::postBody(const std::string& report_type, const std::string& body) {
  auto path = kReportPaths.find(report_type);
  if (path == kReportPaths.end()) return base::Fail(base::Errorf("unknown report type {}", report_type));
  auto req = options_.build("POST", path->second, body);
  if (!req) {
    log::Warnf("unable to build statistics request: {}", req.error());
    return base::Fail(req.error().Wrap("unable to build statistics request"));
  }
  auto resp = options_.client->Do(base::Background(), *req);
  if (!resp) {
    log::Warnf("post report data failed: {}", resp.error());
    return base::Fail(resp.error().Wrap("post report data failed"));
  }
  if (resp->status != 200) {
    std::string msg = fmt::format("report failed with code {}: {}", resp->status, resp->body);
    log::Warn(msg);
    return base::Fail(base::Error(msg));
  }
  return base::Ok();
}

base::Status LogReporter::PostNow(const ZarnReportData& record) { return doPost("tracking", {record}); }

base::Result<std::string> LogReporter::PostOne(const std::string& path, const ZarnReportData& record, const char* what) {
  auto req = options_.build("POST", path, ToJson(record));
  if (!req) return base::Fail(base::Errorf("unable to build {} request: {}", what, req.error()));
  auto resp = options_.client->Do(base::Background(), *req);
  if (!resp) {
    log::Warnf("post {} data failed: {}", what, resp.error());
    return base::Fail(errors::AsError(errors::ErrRequestTimeout));
  }
  if (resp->status != 200) return base::Fail(base::Errorf("{} failed with code {}: {}", what, resp->status, resp->body));
  return std::move(resp->body);
}

base::Result<std::string> LogReporter::PostHeartbeat(const ZarnReportData& record) {
  return PostOne("/api/v1/heartbeat", record, "heartbeat");
}
base::Result<std::string> LogReporter::PostHeartbeatTelemetry(const ZarnReportData& record) {
  return PostOne("/telemetry/api/v1/heartbeat", record, "heartbeat telemetry");
}

void LogReporter::StartSchedules(const base::Context& ctx) {
  // A run that already started keeps the reporter alive until it ends.
  std::weak_ptr<LogReporter> self = weak_from_this();
  tickers_.push_back(base::Every(ctx, std::chrono::minutes(3), [self] {
    if (auto r = self.lock()) r->summitAsyncReport();
  }));
  tickers_.push_back(base::Every(ctx, std::chrono::minutes(10), [] { GetReportTriggerMap().Clean(); }));
}

std::shared_ptr<LogReporter> GetReporter() {
  std::shared_lock lock(g_reporter_mu);
  return g_reporter;
}

std::shared_ptr<LogReporter> InstallReporter(LogReporter::Options options) {
  auto r = std::make_shared<LogReporter>(std::move(options));
  std::unique_lock lock(g_reporter_mu);
  g_reporter = r;
  g_reporter_version.fetch_add(1, std::memory_order_release);
  return r;
}

void ResetReporterForTest() {
  std::shared_ptr<LogReporter> old;
  std::unique_lock lock(g_reporter_mu);
  old.swap(g_reporter);
  g_reporter_version.fetch_add(1, std::memory_order_release);
}

void InitReporter(LogReporter::Options options) {
  std::call_once(g_init_once, [&options] { InstallReporter(std::move(options))->StartSchedules(base::Background()); });
}

void Report(const std::string& event_type, const std::string& request_id, EventData data) {
  const auto& reporter = ThreadReporter();
  if (!reporter) {
    log::Warn("Reporter is not initialized, skipping report");
    return;
  }
  try {
    const bool trace = global::DebugMode && log::Default().Enabled(log::Level::Debug);
    std::string data_json = trace ? Dump(nlohmann::ordered_json(data)) : "";
    reporter->Queue(ReportData(event_type, request_id, std::move(data)));
    if (!data_json.empty()) log::Debugf("Reporting requestId: {}, eventType: {} with data {}", request_id, event_type, data_json);
  } catch (const std::exception& e) {
    log::Errorf("vexum report Recovered from panic: {}\n{}", e.what(), StackText(4096));
  }
}

base::Status ReportSync(const std::string& event_type, const std::string& request_id, EventData data) {
  auto reporter = GetReporter();
  if (!reporter) return base::Fail(base::Error("Reporter is not initialized"));
  const bool trace = global::DebugMode && log::Default().Enabled(log::Level::Debug);
  std::string data_json = trace ? Dump(nlohmann::ordered_json(data)) : "";
  auto st = reporter->PostNow(ReportData(event_type, request_id, std::move(data)));
  if (!st) log::Warnf("Failed to report event \"{}\": {}", event_type, st.error());
  if (!data_json.empty()) log::Debugf("Reporting {}, with data {}", event_type, data_json);
  return st;
}

}  // namespace kemor::core::telemetry
