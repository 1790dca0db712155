#include "httpdns/metrics.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "httpdns/config.h"

namespace kemor::httpdns {

const char* ResolveSourceString(ResolveSource s) { return s == ResolveSource::SourceHTTPDNS ? "HTTPDNS" : "Unknown"; }

std::string MetricsStatsJson(const MetricsStats& s) {
  nlohmann::ordered_json j{
      {"total_resolves", s.TotalResolves},     {"success_resolves", s.SuccessResolves},
      {"failed_resolves", s.FailedResolves},   {"cache_hits", s.CacheHits},
      {"success_rate", s.SuccessRate},         {"avg_latency", s.AvgLatency.count()},
      {"min_latency", s.MinLatency.count()},   {"max_latency", s.MaxLatency.count()},
      {"api_requests", s.APIRequests},         {"api_errors", s.APIErrors},
      {"avg_api_response_time", s.AvgAPIResponseTime.count()},
      {"network_errors", s.NetworkErrors},     {"auth_errors", s.AuthErrors},
      {"validation_errors", s.ValidationErrors}};
  return j.dump();
}

MetricsStats Metrics::GetStats() {
  std::shared_lock lock(mu_);
  MetricsStats s;
  s.TotalResolves = total_;
  s.SuccessResolves = success_;
  s.FailedResolves = failed_;
  s.CacheHits = cache_hits_;
  s.SuccessRate = total_ > 0 ? static_cast<double>(success_) / static_cast<double>(total_) : 0;
  s.AvgLatency = total_ > 0 ? total_latency_ / total_ : base::Duration::zero();
  s.MinLatency = min_latency_;
  s.MaxLatency = max_latency_;
  s.APIRequests = api_requests_;
  s.APIErrors = api_errors_;
  s.AvgAPIResponseTime = api_requests_ > 0 ? api_response_time_ / api_requests_ : base::Duration::zero();
  s.NetworkErrors = network_errors_;
  s.AuthErrors = auth_errors_;
  s.ValidationErrors = validation_errors_;
  return s;
}

void Metrics::RecordAPIRequest(bool success, base::Duration response_time) {
  std::unique_lock lock(mu_);
  ++api_requests_;
  api_response_time_ += response_time;
  if (!success) ++api_errors_;
}

void Metrics::RecordError(const base::Error& err) {
  const HTTPDNSError* e = AsHTTPDNSError(err);
  if (e == nullptr) return;
  std::unique_lock lock(mu_);
  if (e->Op == "auth_failed") {
    ++auth_errors_;
  } else if (e->Op == "http_request" || e->Op == "request_retry_failed") {
    ++network_errors_;
  } else if (e->Op == "validate_domain") {
    ++validation_errors_;
  }
}

void Metrics::RecordResolve(bool success, base::Duration latency, ResolveSource) {
  std::unique_lock lock(mu_);
  ++total_;
  ++(success ? success_ : failed_);
  total_latency_ += latency;
  min_latency_ = std::min(min_latency_, latency);
  max_latency_ = std::max(max_latency_, latency);
}

void Metrics::Reset() {
  std::unique_lock lock(mu_);
  total_ = success_ = failed_ = cache_hits_ = 0;
  total_latency_ = max_latency_ = api_response_time_ = base::Duration::zero();
  min_latency_ = base::Duration(std::numeric_limits<int64_t>::max());
  api_requests_ = api_errors_ = network_errors_ = auth_errors_ = validation_errors_ = 0;
}

}  // namespace kemor::httpdns
