#include "core/telemetry/metrics.h"

#include <fmt/format.h>
#include <strings.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "base/timer.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "global/global.h"
#include "util/flags.h"
#include "util/sysinfo.h"
#include "util/text_diff.h"
#include "util/uuid.h"

namespace kemor::core::telemetry {
namespace {

namespace log = common::logging;

std::string Bool(bool b) { return b ? "true" : "false"; }

int64_t WholeMillis(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

bool EqualFold(const std::string& a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Hashes of the non-empty normalised lines of a text split at line feeds.
std::set<uint64_t> LineHashes(const std::string& text) {
  std::set<uint64_t> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto n = NormalizeLine(std::string_view(text).substr(start, end - start));
    if (!n.empty()) out.insert(LineHash(n));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

struct RagStats {
  std::mutex mu;
  RemoteRagCompletionStats v;
};
RagStats& rcStats() {
  static RagStats s;
  return s;
}

struct LocalCompletionCounters {
  std::atomic<int64_t> accepted{0}, failed{0}, cached{0}, postprocessMillis{0};
};
LocalCompletionCounters& localCompletions() {
  static LocalCompletionCounters c;
  return c;
}

constexpr int kRemainRateMinutes[] = {1, 5, 15, 30};

}  // namespace

EventData CompactMetricsData(const CompactMetrics& m) {
  EventData d;
  d["session_id"] = m.SessionId;
  d["request_id"] = m.RequestId;
  d["call_id"] = m.CallId;
  d["status"] = m.IsSuccess ? "success" : "failed";
  d["error_msg"] = m.ErrorMsg;
  d["compact_duration"] = std::to_string(WholeMillis(m.CompactDuration));
  d["tokens_before"] = std::to_string(m.TokensBefore);
  d["tokens_after"] = std::to_string(m.TokensAfter);
  d["compress_ratio"] = fmt::format("{:.4f}", m.CompressRatio);
  d["source"] = m.Source;
  d["compactor_type"] = m.CompactorType;
  d["is_async"] = Bool(m.IsAsync);
  if (m.IsAsync) d["async_wait_duration"] = std::to_string(WholeMillis(m.AsyncWaitDuration));
  d["tokens_saved"] = std::to_string(std::max<int64_t>(0, m.TokensBefore - m.TokensAfter));
  return d;
}

EventData CompactToolCallMetricsData(const CompactToolCallMetrics& m) {
  return {{"session_id", m.SessionId},
          {"request_id", m.RequestId},
          {"tool_call_count_after_compact", std::to_string(m.ToolCallCountAfterCompact)},
          {"compactor_type", m.CompactorType},
          {"mode", m.Mode},
          {"finish_status", m.FinishStatus}};
}

void ReportCompactMetrics(const CompactMetrics& m) {
  try {
    Report("agent-context-compact", m.RequestId, CompactMetricsData(m));
  } catch (...) {
    log::Errorf("ReportCompactMetrics panic {}", errors::GetRecoverMessage(std::current_exception()));
  }
}

void ReportCompactToolCallMetrics(const CompactToolCallMetrics& m) {
  try {
    Report("agent-compact-tool-call", m.RequestId, CompactToolCallMetricsData(m));
  } catch (...) {
    log::Errorf("ReportCompactToolCallMetrics panic {}", errors::GetRecoverMessage(std::current_exception()));
  }
}

std::string NormalizeLine(std::string_view line) {
  constexpr std::string_view kWhite = " \t\n\v\f\r";
  auto b = line.find_first_not_of(kWhite);
  if (b == std::string_view::npos) return {};
  auto e = line.find_last_not_of(kWhite);
  std::string out;
  out.reserve(e - b + 1);
  for (char c : line.substr(b, e - b + 1)) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    out.push_back(c);
  }
  return out;
}

uint64_t LineHash(std::string_view normalized) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : normalized) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::vector<fileChanged> calcFileChanged(const std::vector<definition::WorkingSpaceFileVO>& files) {
  std::vector<fileChanged> out;
  std::map<std::string, size_t> index;
  const bool keepNonEmptyBefore = util::Flags().GetBoolConfigWithEnv("agent.code.remain.non.empty.content", "client", true);
  for (const auto& f : files) {
    if (f.fileId.empty()) continue;
    if (EqualFold(f.mode, "DELETE") || EqualFold(f.status, "DELETED")) continue;
    if (!f.beforeContent.empty() && f.afterContent.empty()) continue;
    auto it = index.find(f.fileId);
    if (it == index.end()) {
      index.emplace(f.fileId, out.size());
      out.push_back({f.fileId, f.beforeContent, f.afterContent, {}, {}});
      continue;
    }
    auto& c = out[it->second];
    c.afterContent = f.afterContent;
    if (keepNonEmptyBefore && c.beforeContent.empty() && !f.beforeContent.empty()) c.beforeContent = f.beforeContent;
  }
  for (auto& c : out) {
    auto diff = util::ComputeDiff(c.beforeContent, c.afterContent);
    auto before = LineHashes(c.beforeContent);
    auto after = LineHashes(c.afterContent);
    for (const auto& l : diff.addLines) {
      auto n = NormalizeLine(l);
      if (n.empty()) continue;
      auto h = LineHash(n);
      if (!before.count(h)) c.realAddLineHash.insert(h);
    }
    for (const auto& l : diff.delLines) {
      auto n = NormalizeLine(l);
      if (n.empty()) continue;
      auto h = LineHash(n);
      if (!after.count(h)) c.realDelLineHash.insert(h);
    }
  }
  return out;
}

EventData RemainRateData(const std::string& requestSetId, const std::string& sessionId,
                         const std::vector<fileChanged>& files, int afterMinutes) {
  int64_t total = 0, remainAdd = 0, remainDel = 0;
  for (const auto& f : files) {
    total += static_cast<int64_t>(f.realAddLineHash.size() + f.realDelLineHash.size());
    auto text = ReadWhole(f.path);
    if (!text) continue;
    auto now = LineHashes(*text);
    for (auto h : f.realAddLineHash) remainAdd += now.count(h) ? 1 : 0;
    for (auto h : f.realDelLineHash) remainDel += now.count(h) ? 0 : 1;
  }
  return {{"session_id", sessionId},
          {"request_id", requestSetId},
          {"request_set_id", requestSetId},
          {"chat_record_id", requestSetId},
          {"total_line_count", std::to_string(total)},
          {"remain_add_line_count", std::to_string(remainAdd)},
          {"remain_del_line_count", std::to_string(remainDel)},
          {"after_duration", std::to_string(afterMinutes) + "min"}};
}

void ReportCodeChangeRemainRate(const std::string& sessionId, const std::string& requestSetId,
                                const std::vector<definition::WorkingSpaceFileVO>& files) {
  auto changed = std::make_shared<const std::vector<fileChanged>>(calcFileChanged(files));
  if (changed->empty()) return;
  for (int minutes : kRemainRateMinutes) {
    base::AfterFunc(base::Background(), std::chrono::minutes(minutes), [changed, sessionId, requestSetId, minutes] {
      Report("chat-ai-developer-code-change-line-remain-rate", requestSetId,
             RemainRateData(requestSetId, sessionId, *changed, minutes));
    });
  }
}

EventData LoginData(const std::string& loginType, const std::optional<definition::IdeConfig>& ide) {
  EventData d;
  if (ide) {
    d["ide_type"] = ide->idePlatform;
    d["ide_version"] = ide->ideVersion;
    d["plugin_version"] = ide->pluginVersion;
    d["ide_series"] = ide->ideSeries;
  }
  for (auto& [k, v] : util::BuildDeviceInformation()) d[k] = v;
  d["login_type"] = loginType;
  return d;
}

void ReportLogin(const base::Context& ctx, const std::string& loginType, const std::optional<definition::IdeConfig>& ide) {
  auto requestId = util::NewUUID();
  auto data = LoginData(loginType, ide);
  std::string shown;
  for (const auto& [k, v] : data) shown += (shown.empty() ? "" : " ") + k + ":" + v;
  Report("zarn_login_event", requestId, std::move(data));
  log::FromContext(ctx).Debugf("post login event. requestId: {}, statisticsData: map[{}]", requestId, shown);
}

void RemoteRagCompletionStatInc(const RemoteRagCompletionStats& v) {
  auto& s = rcStats();
  std::lock_guard lock(s.mu);
  s.v.Event += v.Event;
  s.v.CacheHit += v.CacheHit;
  s.v.Request += v.Request;
  s.v.RequestValid += v.RequestValid;
  s.v.ReqSuccess += v.ReqSuccess;
}

void reportRemoteRagCompletionStats() {
  if (!global::ZarnConfig.AllowReportUsage) return;
  RemoteRagCompletionStats taken;
  {
    auto& s = rcStats();
    std::lock_guard lock(s.mu);
    taken = s.v;
    s.v = {};
  }
  Report("zarn_remote_rag_completion_statistics", util::NewUUID(),
         {{"event", std::to_string(taken.Event)},
          {"cache_hit", std::to_string(taken.CacheHit)},
          {"request", std::to_string(taken.Request)},
          {"request_valid", std::to_string(taken.RequestValid)},
          {"request_success", std::to_string(taken.ReqSuccess)}});
}

void InitCompletion(const base::Context& ctx) { base::Every(ctx, std::chrono::hours(1), reportRemoteRagCompletionStats); }

void AddCompletionRecord(const std::string&, const std::string&, int, std::chrono::milliseconds, bool cacheUsed) {
  localCompletions().accepted.fetch_add(1, std::memory_order_relaxed);
  if (cacheUsed) localCompletions().cached.fetch_add(1, std::memory_order_relaxed);
}

void AddCompletionFailedRecord(std::chrono::milliseconds, int, bool cacheUsed) {
  localCompletions().failed.fetch_add(1, std::memory_order_relaxed);
  if (cacheUsed) localCompletions().cached.fetch_add(1, std::memory_order_relaxed);
}

void AddPostprocessStat(std::chrono::milliseconds t) {
  localCompletions().postprocessMillis.fetch_add(t.count(), std::memory_order_relaxed);
}

}  // namespace kemor::core::telemetry
