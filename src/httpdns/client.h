#pragma once
// The HTTP DNS kit's client: names resolved through the HTTP DNS service, one at a time or in
// batches of up to five, with a cache that serves stale answers while they are refreshed.

#include <functional>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "httpdns/cache.h"
#include "httpdns/config.h"
#include "httpdns/metrics.h"

namespace kemor::httpdns {

class HTTPDNSClient;

inline constexpr const char* QueryTypeBoth = "4,6";
inline constexpr const char* QueryTypeIPv4 = "4";
inline constexpr size_t kMaxBatchDomains = 5;

struct ResolveOptions {
  std::string QueryType = QueryTypeBoth;
  base::Duration Timeout{0};  // zero or less: no overall limit
  std::string ClientIP;
};
using ResolveOption = std::function<void(ResolveOptions&)>;
ResolveOption WithIPv4Only();
ResolveOption WithTimeout(base::Duration timeout);
ResolveOption WithClientIP(std::string ip);

struct ResolveResult {
  std::string Domain;
  std::string ClientIP;
  std::vector<std::string> IPv4;
  std::vector<std::string> IPv6;
  base::Duration TTL{0};
  ResolveSource Source = ResolveSource::SourceHTTPDNS;
  base::TimePoint Timestamp{};
};

// The entry as a result (unparsable addresses left out).
ResolveResult ToResolveResult(const CacheEntry& entry, const std::string& domain);

class Resolver {
 public:
  explicit Resolver(std::shared_ptr<Config> config);
  ~Resolver();

  base::Result<ResolveResult> ResolveSingle(const base::Context& ctx, const std::string& domain,
                                            const std::vector<ResolveOption>& options = {});
  base::Result<std::vector<ResolveResult>> ResolveBatch(const base::Context& ctx, const std::vector<std::string>& domains,
                                                        const std::vector<ResolveOption>& options = {});
  void ResolveAsync(const base::Context& ctx, const std::string& domain,
                    std::function<void(base::Result<ResolveResult>)> callback, const std::vector<ResolveOption>& options = {});
  MetricsStats GetMetrics() { return metrics_->GetStats(); }
  void ResetMetrics() { metrics_->Reset(); }

  HTTPDNSClient& Service() { return *service_; }
  const std::shared_ptr<CacheManager>& Cache() const { return cache_; }

 private:
  ResolveOptions MakeOptions(const std::vector<ResolveOption>& options) const;
  void StartBackgroundRefresh(const std::string& key, const ResolveOptions& options);
  base::Status ValidateName(const std::string& name) const;

  std::shared_ptr<Config> config_;
  std::shared_ptr<HTTPDNSClient> service_;
  std::shared_ptr<CacheManager> cache_;
  std::shared_ptr<MetricsCollector> metrics_;
  std::shared_ptr<std::mutex> update_mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::set<std::string>> updating_ = std::make_shared<std::set<std::string>>();
};

class Client {
 public:
  virtual ~Client() = default;
  virtual base::Status Close() = 0;
  virtual MetricsStats GetMetrics() = 0;
  virtual std::vector<std::string> GetServiceIPs() = 0;
  virtual bool IsHealthy() = 0;
  virtual void ResetMetrics() = 0;
  virtual base::Result<ResolveResult> Resolve(const base::Context& ctx, const std::string& domain,
                                              const std::vector<ResolveOption>& options = {}) = 0;
  virtual void ResolveAsync(const base::Context& ctx, const std::string& domain,
                            std::function<void(base::Result<ResolveResult>)> callback,
                            const std::vector<ResolveOption>& options = {}) = 0;
  virtual base::Result<std::vector<ResolveResult>> ResolveBatch(const base::Context& ctx, const std::vector<std::string>& domains,
                                                                const std::vector<ResolveOption>& options = {}) = 0;
  virtual base::Status UpdateServiceIPs(const base::Context& ctx) = 0;
};

// Validates the configuration (in place on the client's copy), builds the resolver, loads the saved
// service addresses when the file cache is on and starts the 8-hourly address refresh.
base::Result<std::shared_ptr<Client>> NewClient(Config config);

}  // namespace kemor::httpdns
