#pragma once
// The engine's HTTP DNS client: resolution through the HTTP DNS kit put into the named HTTP clients
// without ever making a request wait. The dialer reads only this client's cache of checked best
// addresses; a miss falls back to the system resolver while a resolution runs in the background.
// Health checks pick each domain's best address, and checked fallback addresses serve a domain that
// HTTP DNS has no healthy address for.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "common/remoting/dns/dns.h"
#include "common/remoting/logging/logger.h"
#include "httpdns/config.h"

namespace kemor::httpdns {
class Client;
}

namespace kemor::common::remoting::dns::httpdns {

struct Config {
  std::string AccountID;
  std::string SecretKey;  // never logged
  std::vector<std::string> BootstrapIPs;
  bool EnableHTTPS = false;
  bool EnableMetrics = false;
  base::Duration Timeout{0};
  int MaxRetries = 0;
  std::string HTTPSSNIHost;
  base::Duration HealthCheckInterval{0};
  base::Duration CacheTTLThreshold{0};
  base::Duration ResolveDeduplicateWindow{0};
  base::Duration ServiceIPUpdateInterval{0};
  std::string PingCheckPath;  // empty: "/algo/api/v1/ping"
  std::vector<std::string> BlacklistDomains;
  std::shared_ptr<logging::Logger> logger;
  // Last source of service addresses (a host name, optionally with a port).
  std::string BootstrapDomain;
  // Port of the health probes; 0: 443.
  int PingCheckPort = 0;
  // Pause after each probe attempt.
  base::Duration ProbePause = std::chrono::milliseconds(500);
  // Trust roots (PEM file) of the service and the probes; empty: the system's.
  std::string CAFile;
};

inline constexpr const char* kDefaultPingCheckPath = "/algo/api/v1/ping";

struct ResolveResult {
  std::string Domain;
  std::vector<std::string> IPv4List;
  std::vector<std::string> IPv6List;
  std::string BestIP;
  base::Duration TTL{0};
  bool Healthy = false;
  base::Duration RT{0};
  base::TimePoint ResolvedAt{};
  base::TimePoint LastResolveReq{};
};

class Cache {
 public:
  std::optional<ResolveResult> Get(const std::string& domain) const;
  void Set(const std::string& domain, ResolveResult entry);
  void UpdateBestIP(const std::string& domain, const std::string& ip, bool healthy, base::Duration rt);
  bool IsExpired(const std::string& domain) const;
  bool ShouldRefresh(const std::string& domain) const;
  // False while the domain is in flight (< 30 s) or was asked for less than 60 s ago; else marks it.
  bool CanResolve(const std::string& domain);
  void ClearInFlight(const std::string& domain);
  void UpdateLastResolveTime(const std::string& domain);
  void Clear();
  std::vector<std::string> GetAllDomains() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, ResolveResult> data_;
  std::map<std::string, base::TimePoint> in_flight_;
};

struct IPStatus {
  std::string IP;
  int HealthScore = 0;  // 0..3
  base::Duration AvgRT{0};
  bool Checked = false;
};

// Orders by score (highest first), then latency (lowest first); the first when its score is above 0.
std::optional<IPStatus> SelectBestIP(std::vector<IPStatus> statuses);
void SortStatuses(std::vector<IPStatus>& statuses);

class Client;

class HealthChecker {
 public:
  HealthChecker(Client* client, std::string ping_path);
  // Three probes of https://<domain><path> connected to ip; (score, mean latency of the good ones).
  std::pair<int, base::Duration> CheckIP(const std::string& domain, const std::string& ip);
  void CheckDomainIPs(const std::string& domain, const std::vector<std::string>& ips);
  void StartHealthCheck(base::Duration interval);
  void Stop();

 private:
  Client* client_;
  std::string ping_path_;
  base::Context ctx_;
  base::CancelFunc cancel_;
};

// The kit's logger over a remoting logger: messages at debug level.
class SDKLogger final : public ::kemor::httpdns::Logger {
 public:
  explicit SDKLogger(std::shared_ptr<logging::Logger> logger) : logger_(std::move(logger)) {}
  void Printf(std::string_view message) override {
    if (logger_) logger_->Debug(message);
  }

 private:
  std::shared_ptr<logging::Logger> logger_;
};

class Client final : public dns::Client, public std::enable_shared_from_this<Client> {
 public:
  ~Client() override;

  std::shared_ptr<dns::Resolver> GetResolver() override;
  bool IsEnabled() override;
  bool IsHealthy() override;
  void PrewarmDomain(std::string_view domain, bool async) override;
  void SetEnabled(bool enabled) override;
  void SetFallbackIPs(const std::map<std::string, std::vector<std::string>>& ips) override;

  bool HasAvailableIP(const std::string& domain);
  bool IsBlacklisted(const std::string& domain) const;
  std::vector<std::string> GetHealthyFallbackIPs(const std::string& domain);
  Cache& GetCache() { return cache_; }
  void ClearCache();
  base::Status Close();

  // The dialer's question: the healthy best address, or nothing.
  std::vector<std::string> LookupHost(std::string_view host);
  const Config& config() const { return config_; }
  logging::Logger& logger() const { return *logger_; }
  const base::Context& context() const { return ctx_; }
  HealthChecker& health() { return *health_; }

 private:
  friend base::Result<std::shared_ptr<Client>> NewClient(const Config* config);
  Client() = default;
  void Resolve(const std::string& domain);
  void StartResolve(const std::string& domain);
  void CheckAllFallbackIPs();
  void CheckFallbackIPsForDomain(const std::string& domain, const std::vector<std::string>& ips);

  Config config_;
  Cache cache_;
  std::unique_ptr<HealthChecker> health_;
  std::shared_ptr<logging::Logger> logger_;
  mutable std::shared_mutex enabled_mu_;
  bool enabled_ = true;
  mutable std::shared_mutex fallback_mu_;
  std::map<std::string, std::vector<std::string>> fallback_ips_;
  std::map<std::string, std::vector<IPStatus>> fallback_statuses_;
  std::set<std::string> blacklist_;
  std::shared_ptr<::kemor::httpdns::Client> sdk_;
  base::Context ctx_;
  base::CancelFunc cancel_;
};

class Resolver final : public dns::Resolver {
 public:
  explicit Resolver(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  // Never fails; an empty list sends the dialer to the system resolver.
  base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, std::string_view host) override;

 private:
  std::shared_ptr<Client> client_;
};

// "config is nil" without a configuration; the kit's refusal as "failed to create morvucloud httpdns
// sdk client: <cause>".
base::Result<std::shared_ptr<Client>> NewClient(const Config* config);

// "https://host:8443/path" -> "host".
std::string StripProtocol(std::string_view text);

// Runs fn in a background task; a crash is caught and logged, the task ends.
void GoSafe(const std::shared_ptr<logging::Logger>& logger, std::function<void()> fn);

}  // namespace kemor::common::remoting::dns::httpdns
