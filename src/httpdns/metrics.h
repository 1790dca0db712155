#pragma once
// Resolution counters of a kit client.

#include <cstdint>
#include <limits>
#include <memory>
#include <shared_mutex>

#include "base/clock.h"
#include "base/error.h"

namespace kemor::httpdns {

enum class ResolveSource { SourceHTTPDNS = 0 };
// "HTTPDNS"; any other value "Unknown".
const char* ResolveSourceString(ResolveSource s);

struct MetricsStats {
  int64_t TotalResolves = 0;
  int64_t SuccessResolves = 0;
  int64_t FailedResolves = 0;
  int64_t CacheHits = 0;
  double SuccessRate = 0;
  base::Duration AvgLatency{0};
  base::Duration MinLatency{0};
  base::Duration MaxLatency{0};
  int64_t APIRequests = 0;
  int64_t APIErrors = 0;
  base::Duration AvgAPIResponseTime{0};
  int64_t NetworkErrors = 0;
  int64_t AuthErrors = 0;
  int64_t ValidationErrors = 0;
};
// The snapshot as JSON text (durations in nanoseconds).
std::string MetricsStatsJson(const MetricsStats& s);

class MetricsCollector {
 public:
  virtual ~MetricsCollector() = default;
  virtual MetricsStats GetStats() = 0;
  virtual void RecordAPIRequest(bool success, base::Duration response_time) = 0;
  virtual void RecordError(const base::Error& err) = 0;
  virtual void RecordResolve(bool success, base::Duration latency, ResolveSource source) = 0;
  virtual void Reset() = 0;
};

class Metrics final : public MetricsCollector {
 public:
  MetricsStats GetStats() override;
  void RecordAPIRequest(bool success, base::Duration response_time) override;
  void RecordError(const base::Error& err) override;
  void RecordResolve(bool success, base::Duration latency, ResolveSource source) override;
  void Reset() override;

 private:
  std::shared_mutex mu_;
  int64_t total_ = 0, success_ = 0, failed_ = 0, cache_hits_ = 0;
  base::Duration total_latency_{0};
  base::Duration min_latency_{std::numeric_limits<int64_t>::max()};
  base::Duration max_latency_{0};
  int64_t api_requests_ = 0, api_errors_ = 0;
  base::Duration api_response_time_{0};
  int64_t network_errors_ = 0, auth_errors_ = 0, validation_errors_ = 0;
};

class NoOpMetrics final : public MetricsCollector {
 public:
  MetricsStats GetStats() override { return {}; }
  void RecordAPIRequest(bool, base::Duration) override {}
  void RecordError(const base::Error&) override {}
  void RecordResolve(bool, base::Duration, ResolveSource) override {}
  void Reset() override {}
};

}  // namespace kemor::httpdns
