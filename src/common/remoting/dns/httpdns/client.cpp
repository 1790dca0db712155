#include "common/remoting/dns/httpdns/client.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <typeinfo>

#include "base/task_pool.h"
#include "base/timer.h"
#include "common/remoting/client/client_manager.h"
#include "httpdns/client.h"

namespace kemor::common::remoting::dns::httpdns {
namespace {

namespace kit = ::kemor::httpdns;

constexpr base::Duration kRefreshThreshold = std::chrono::seconds(30);
constexpr base::Duration kDedupWindow = std::chrono::seconds(60);
constexpr base::Duration kInFlightWindow = std::chrono::seconds(30);

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Cache

std::optional<ResolveResult> Cache::Get(const std::string& domain) const {
  std::shared_lock lock(mu_);
  auto it = data_.find(domain);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

void Cache::Set(const std::string& domain, ResolveResult entry) {
  std::unique_lock lock(mu_);
  data_[domain] = std::move(entry);
}

void Cache::UpdateBestIP(const std::string& domain, const std::string& ip, bool healthy, base::Duration rt) {
  std::unique_lock lock(mu_);
  auto it = data_.find(domain);
  if (it == data_.end()) return;
  it->second.BestIP = ip;
  it->second.Healthy = healthy;
  it->second.RT = rt;
}

bool Cache::IsExpired(const std::string& domain) const {
  std::shared_lock lock(mu_);
  auto it = data_.find(domain);
  return it == data_.end() || base::Now() - it->second.ResolvedAt > it->second.TTL;
}

bool Cache::ShouldRefresh(const std::string& domain) const {
  std::shared_lock lock(mu_);
  auto it = data_.find(domain);
  if (it == data_.end()) return false;
  base::Duration remaining = it->second.TTL - (base::Now() - it->second.ResolvedAt);
  return remaining > base::Duration::zero() && remaining < kRefreshThreshold;
}

bool Cache::CanResolve(const std::string& domain) {
  std::unique_lock lock(mu_);
  const base::TimePoint now = base::Now();
  if (auto it = in_flight_.find(domain); it != in_flight_.end() && now - it->second < kInFlightWindow) return false;
  auto it = data_.find(domain);
  if (it != data_.end() && now - it->second.LastResolveReq < kDedupWindow) return false;
  if (it != data_.end()) it->second.LastResolveReq = now;
  in_flight_[domain] = now;
  return true;
}

void Cache::ClearInFlight(const std::string& domain) {
  std::unique_lock lock(mu_);
  in_flight_.erase(domain);
}

void Cache::UpdateLastResolveTime(const std::string& domain) {
  std::unique_lock lock(mu_);
  if (auto it = data_.find(domain); it != data_.end()) it->second.LastResolveReq = base::Now();
}

void Cache::Clear() {
  std::unique_lock lock(mu_);
  data_.clear();
}

std::vector<std::string> Cache::GetAllDomains() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [d, _] : data_) out.push_back(d);
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Helpers

std::string StripProtocol(std::string_view text) {
  if (text.starts_with("https://")) {
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  }
  text = text.substr(0, text.find('/'));
  text = text.substr(0, text.find(':'));
  return std::string(text);
}

void GoSafe(const std::shared_ptr<logging::Logger>& logger, std::function<void()> fn) {
  base::Go([logger, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      if (logger) {
        logger->Errorf("recover from crash. scene: httpdns, err: {}, stack: {}", e.what(),
                       std::string(typeid(e).name()).substr(0, 4096));
      }
    } catch (...) {
      if (logger) logger->Error("recover from crash. scene: httpdns, err: unknown exception, stack: ");
    }
  });
}

// ---------------------------------------------------------------------------------------------------
// Client

base::Result<std::shared_ptr<Client>> NewClient(const Config* config) {
  if (config == nullptr) return base::Fail("config is nil");
  std::shared_ptr<Client> c(new Client());
  c->config_ = *config;
  c->logger_ = config->logger ? config->logger : std::make_shared<logging::NopLogger>();
  std::tie(c->ctx_, c->cancel_) = base::WithCancel(base::Background());

  kit::Config kc;
  kc.AccountID = config->AccountID;
  kc.SecretKey = config->SecretKey;
  kc.Timeout = config->Timeout;
  kc.MaxRetries = config->MaxRetries;
  kc.EnableHTTPS = config->EnableHTTPS;
  kc.EnableMetrics = config->EnableMetrics;
  kc.HTTPSSNIHost = config->HTTPSSNIHost;
  if (!config->BootstrapIPs.empty()) kc.BootstrapIPs = config->BootstrapIPs;
  kc.BootstrapDomain = config->BootstrapDomain;
  kc.CAFile = config->CAFile;
  kc.EnableMemoryCache = true;
  kc.AllowExpiredCache = true;
  kc.EnablePersistentCache = false;
  kc.CacheExpireThreshold = std::chrono::seconds(300);
  kc.logger = std::make_shared<SDKLogger>(c->logger_);
  auto sdk = kit::NewClient(std::move(kc));
  if (!sdk) {
    c->cancel_();
    return base::Fail(sdk.error().Wrap("failed to create morvucloud httpdns sdk client"));
  }
  c->sdk_ = *sdk;
  for (const auto& d : config->BlacklistDomains) c->blacklist_.insert(Lower(d));
  c->health_ = std::make_unique<HealthChecker>(c.get(), config->PingCheckPath.empty() ? kDefaultPingCheckPath : config->PingCheckPath);

  if (c->config_.HealthCheckInterval <= base::Duration::zero()) c->config_.HealthCheckInterval = std::chrono::seconds(120);
  std::weak_ptr<Client> weak = c;
  GoSafe(c->logger_, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->health_->StartHealthCheck(self->config_.HealthCheckInterval);
    base::Every(self->ctx_, self->config_.HealthCheckInterval, [weak] {
      if (auto s = weak.lock()) s->CheckAllFallbackIPs();
    });
  });
  c->logger_->Infof("HTTPDNS Client initialized successfully with AccountID: {}", config->AccountID);
  return c;
}

Client::~Client() {
  if (cancel_) cancel_();
}

std::shared_ptr<dns::Resolver> Client::GetResolver() { return std::make_shared<Resolver>(shared_from_this()); }

bool Client::IsHealthy() { return sdk_ && sdk_->IsHealthy(); }

bool Client::IsEnabled() {
  if (!IsHealthy()) return false;
  std::shared_lock lock(enabled_mu_);
  return enabled_;
}

void Client::SetEnabled(bool on) {
  bool was;
  {
    std::unique_lock lock(enabled_mu_);
    was = enabled_;
    enabled_ = on;
  }
  if (was && !on) {
    logger_->Info("HTTPDNS disabled, clearing cache");
    ClearCache();
  } else if (!was && on) {
    logger_->Info("HTTPDNS enabled");
  }
}

void Client::ClearCache() {
  cache_.Clear();
  logger_->Info("Cache cleared");
}

bool Client::IsBlacklisted(const std::string& domain) const { return blacklist_.contains(Lower(domain)); }

base::Status Client::Close() {
  cancel_();
  if (health_) health_->Stop();
  if (sdk_) {
    if (auto st = sdk_->Close(); !st) logger_->Warnf("Failed to close SDK client: {}", st.error());
  }
  logger_->Info("HTTPDNS Client closed");
  return base::Ok();
}

void Client::Resolve(const std::string& domain) {
  if (!cache_.CanResolve(domain)) {
    logger_->Debugf("Skip resolve due to deduplication window: {}", domain);
    return;
  }
  struct LeaveInFlight {
    Cache& cache;
    const std::string& domain;
    ~LeaveInFlight() { cache.ClearInFlight(domain); }
  } leave{cache_, domain};

  auto [ctx, cancel] = base::WithTimeout(ctx_, config_.Timeout);
  auto r = sdk_->Resolve(ctx, domain, {kit::WithIPv4Only()});
  cancel();
  if (!r) {
    logger_->Warnf("SDK resolve failed for {}: {}", domain, r.error().Wrap("sdk resolve error"));
    return;
  }
  std::vector<std::string> ips;
  for (const auto& ip : r->IPv4) {
    if (!ip.empty()) ips.push_back(ip);
  }
  if (ips.empty()) {
    logger_->Warnf("Resolve returned empty IP list: {}", domain);
    return;
  }
  logger_->Infof("resolved: {} -> [{}], TTL={}", domain, fmt::join(ips, " "), client::DurationString(r->TTL));
  ResolveResult e;
  e.Domain = domain;
  e.IPv4List = ips;
  e.BestIP = ips.front();
  e.TTL = r->TTL;
  e.Healthy = true;
  e.ResolvedAt = e.LastResolveReq = base::Now();
  cache_.Set(domain, std::move(e));
  std::weak_ptr<Client> weak = shared_from_this();
  GoSafe(logger_, [weak, domain, ips] {
    if (auto self = weak.lock()) self->health_->CheckDomainIPs(domain, ips);
  });
}

void Client::StartResolve(const std::string& domain) {
  std::weak_ptr<Client> weak = shared_from_this();
  GoSafe(logger_, [weak, domain] {
    if (auto self = weak.lock()) self->Resolve(domain);
  });
}

void Client::PrewarmDomain(std::string_view text, bool async) {
  if (text.empty()) return;
  std::string domain = StripProtocol(text);
  if (domain.empty()) return;
  logger_->Infof("Prewarming domain: {}", domain);
  if (async) {
    StartResolve(domain);
  } else {
    Resolve(domain);
  }
}

std::vector<std::string> Client::LookupHost(std::string_view host_view) {
  const std::string host(host_view);
  if (kit::IsIPLiteral(host)) return {};
  if (IsBlacklisted(host)) {
    logger_->Debugf("Domain {} is blacklisted, using system DNS", host);
    return {};
  }
  auto e = cache_.Get(host);
  if (!e) {
    StartResolve(host);
    logger_->Debugf("No HTTPDNS available for {}, falling back to system DNS", host);
    return {};
  }
  if (e->BestIP.empty()) {
    logger_->Debugf("BestIP not ready for {}", host);
    return {};
  }
  if (!e->Healthy) {
    logger_->Warnf("BestIP unhealthy for {}: {}, will try other options", host, e->BestIP);
    StartResolve(host);
    return {};
  }
  logger_->Debugf("Using HTTPDNS best IP for {}: {}", host, e->BestIP);
  return {e->BestIP};
}

bool Client::HasAvailableIP(const std::string& domain) {
  auto e = cache_.Get(domain);
  if (!e) return false;
  if (e->TTL - (base::Now() - e->ResolvedAt) < kRefreshThreshold) StartResolve(domain);
  return !e->BestIP.empty() && e->Healthy;
}

base::Result<std::vector<std::string>> Resolver::LookupHost(const base::Context&, std::string_view host) {
  return client_->LookupHost(host);
}

}  // namespace kemor::common::remoting::dns::httpdns
