#include "httpdns/client.h"

#include <arpa/inet.h>

#include <fmt/ranges.h>

#include <map>
#include <shared_mutex>

#include "base/task_pool.h"
#include "base/timer.h"
#include "httpdns/service.h"

namespace kemor::httpdns {
namespace {

// Canonical text of an IP literal of the family, or nullopt.
std::optional<std::string> ParseIP(const std::string& text, int family) {
  unsigned char buf[16];
  if (inet_pton(family, text.c_str(), buf) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN];
  if (inet_ntop(family, buf, out, sizeof out) == nullptr) return std::nullopt;
  return std::string(out);
}

std::vector<std::string> ParseIPs(const std::vector<std::string>& texts, int family) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    if (auto ip = ParseIP(t, family)) out.push_back(*ip);
  }
  return out;
}

ResolveResult ResultFromAnswer(const std::string& domain, const ResolveOptions& opts, const HTTPDNSResponse& a) {
  ResolveResult r;
  r.Domain = domain;
  r.ClientIP = opts.ClientIP;
  r.Source = ResolveSource::SourceHTTPDNS;
  r.Timestamp = base::Now();
  r.IPv4 = ParseIPs(a.IPs, AF_INET);
  r.IPv6 = ParseIPs(a.IPv6, AF_INET6);
  if (a.TTL > 0) r.TTL = std::chrono::seconds(a.TTL);
  return r;
}

void StoreAnswer(CacheManager& cache, const std::string& domain, const ResolveResult& r, int64_t ttl) {
  CacheEntry e;
  e.IPv4 = r.IPv4;
  e.IPv6 = r.IPv6;
  e.TTL = ttl;
  e.QueryTime = r.Timestamp;
  cache.Set(domain, std::move(e));
  cache.SaveResolveCacheAsync();
}

}  // namespace

ResolveOption WithIPv4Only() {
  return [](ResolveOptions& o) { o.QueryType = QueryTypeIPv4; };
}
ResolveOption WithTimeout(base::Duration timeout) {
  return [timeout](ResolveOptions& o) { o.Timeout = timeout; };
}
ResolveOption WithClientIP(std::string ip) {
  return [ip = std::move(ip)](ResolveOptions& o) { o.ClientIP = ip; };
}

ResolveResult ToResolveResult(const CacheEntry& entry, const std::string& domain) {
  ResolveResult r;
  r.Domain = domain;
  r.TTL = std::chrono::seconds(entry.TTL);
  r.Timestamp = entry.QueryTime;
  r.Source = ResolveSource::SourceHTTPDNS;
  r.IPv4 = ParseIPs(entry.IPv4, AF_INET);
  r.IPv6 = ParseIPs(entry.IPv6, AF_INET6);
  return r;
}

Resolver::Resolver(std::shared_ptr<Config> config)
    : config_(std::move(config)),
      service_(std::make_shared<HTTPDNSClient>(config_)),
      cache_(CacheManager::Create(CacheSettings{config_->EnableMemoryCache, config_->AllowExpiredCache,
                                                config_->EnablePersistentCache, config_->CacheExpireThreshold,
                                                config_->AccountID, config_->logger})) {
  if (cache_->Persistent()) {
    if (auto st = cache_->LoadFromDisk(); !st) Logf(config_->logger.get(), "Failed to load cache from disk: {}", st.error());
  }
  if (config_->EnableMetrics) {
    metrics_ = std::make_shared<Metrics>();
  } else {
    metrics_ = std::make_shared<NoOpMetrics>();
  }
}

Resolver::~Resolver() = default;

ResolveOptions Resolver::MakeOptions(const std::vector<ResolveOption>& options) const {
  ResolveOptions o;
  o.Timeout = config_->Timeout;
  for (const auto& f : options) {
    if (f) f(o);
  }
  return o;
}

base::Status Resolver::ValidateName(const std::string& name) const {
  if (IsValidHostName(name) || IsIPLiteral(name)) return base::Ok();
  return base::Fail(MakeError("validate_domain", name, ErrInvalidDomain));
}

void Resolver::StartBackgroundRefresh(const std::string& key, const ResolveOptions& options) {
  {
    std::lock_guard lock(*update_mu_);
    if (!updating_->insert(key).second) return;
  }
  base::Go([config = config_, service = service_, cache = cache_, mu = update_mu_, updating = updating_, key, options] {
    Logger* log = config->logger.get();
    [&] {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), config->Timeout);
      struct CancelAtEnd {
        base::CancelFunc f;
        ~CancelAtEnd() { f(); }
      } at_end{cancel};
      if (auto st = service->UpdateServiceIPsIfNeeded(ctx); !st) {
        Logf(log, "Async update failed for {}: {}", key, st.error());
        return;
      }
      auto answer = service->DoRequestWithRetry(ctx, [&]() -> base::Result<std::string> {
        auto ip = service->GetAvailableServiceIP();
        if (!ip) return base::Fail(ip.error());
        return service->Builder().BuildSingleResolveURL(*ip, key, options.ClientIP, options.QueryType);
      });
      if (!answer) {
        Logf(log, "Async update failed for {}: {}", key, answer.error());
        return;
      }
      auto parsed = ParseHTTPDNSResponse(answer->body);
      if (!parsed) {
        Logf(log, "Async update parse failed for {}: {}", key, parsed.error());
        return;
      }
      ResolveResult r = ResultFromAnswer(key, options, *parsed);
      StoreAnswer(*cache, key, r, parsed->TTL);
      Logf(log, "Async update completed for {}", key);
    }();
    std::lock_guard lock(*mu);
    updating->erase(key);
  });
}

base::Result<ResolveResult> Resolver::ResolveSingle(const base::Context& ctx, const std::string& domain,
                                                    const std::vector<ResolveOption>& options) {
  const base::TimePoint start = base::Now();
  ResolveOptions opts = MakeOptions(options);
  const std::string name = NormalizeDomain(domain);
  if (auto st = ValidateName(name); !st) {
    metrics_->RecordError(st.error());
    return base::Fail(st.error());
  }
  if (!opts.ClientIP.empty() && !IsIPLiteral(opts.ClientIP)) {
    auto err = MakeError("validate_domain", opts.ClientIP, ErrInvalidDomain);
    metrics_->RecordError(err);
    return base::Fail(err);
  }
  if (auto hit = cache_->Get(name); hit.found) {
    Logf(config_->logger.get(), "Cache hit for domain: {}, expired: {}", domain, hit.expired);
    if (hit.expired) StartBackgroundRefresh(name, opts);
    ResolveResult r = ToResolveResult(hit.entry, domain);
    r.ClientIP = opts.ClientIP;
    metrics_->RecordResolve(true, base::Now() - start, ResolveSource::SourceHTTPDNS);
    return r;
  }
  base::Context call = ctx;
  base::CancelFunc cancel = [] {};
  if (opts.Timeout > base::Duration::zero()) std::tie(call, cancel) = base::WithTimeout(ctx, opts.Timeout);
  struct CancelAtEnd {
    base::CancelFunc f;
    ~CancelAtEnd() { f(); }
  } at_end{cancel};

  if (auto st = service_->UpdateServiceIPsIfNeeded(call); !st) return base::Fail(MakeError("resolve_single", domain, st.error()));
  auto answer = service_->DoRequestWithRetry(call, [&]() -> base::Result<std::string> {
    auto ip = service_->GetAvailableServiceIP();
    if (!ip) return base::Fail(ip.error());
    return service_->Builder().BuildSingleResolveURL(*ip, name, opts.ClientIP, opts.QueryType);
  });
  if (!answer) {
    metrics_->RecordError(answer.error());
    metrics_->RecordResolve(false, base::Now() - start, ResolveSource::SourceHTTPDNS);
    return base::Fail(MakeError("resolve_single", domain, answer.error()));
  }
  auto parsed = ParseHTTPDNSResponse(answer->body);
  if (!parsed) return base::Fail(MakeError("resolve_single", domain, parsed.error()));
  ResolveResult r = ResultFromAnswer(domain, opts, *parsed);
  StoreAnswer(*cache_, name, r, parsed->TTL);
  metrics_->RecordResolve(true, base::Now() - start, ResolveSource::SourceHTTPDNS);
  return r;
}

base::Result<std::vector<ResolveResult>> Resolver::ResolveBatch(const base::Context& ctx, const std::vector<std::string>& domains,
                                                                const std::vector<ResolveOption>& options) {
  const base::TimePoint start = base::Now();
  if (domains.empty()) return base::Fail(MakeError("resolve_batch", "", ErrInvalidDomain));
  if (domains.size() > kMaxBatchDomains) return base::Fail(MakeError("resolve_batch", "", ErrTooManyDomains));
  ResolveOptions opts = MakeOptions(options);
  std::vector<std::string> names;
  for (const auto& d : domains) {
    names.push_back(NormalizeDomain(d));
    if (auto st = ValidateName(names.back()); !st) {
      metrics_->RecordError(st.error());
      return base::Fail(MakeError("resolve_batch", "", st.error()));
    }
  }
  if (!opts.ClientIP.empty() && !IsIPLiteral(opts.ClientIP)) {
    auto err = MakeError("validate_domain", opts.ClientIP, ErrInvalidDomain);
    metrics_->RecordError(err);
    return base::Fail(MakeError("resolve_batch", "", err));
  }
  std::vector<ResolveResult> cached;
  std::vector<std::string> ask;
  for (size_t i = 0; i < domains.size(); ++i) {
    auto hit = cache_->Get(names[i]);
    if (!hit.found) {
      ask.push_back(names[i]);
      continue;
    }
    Logf(config_->logger.get(), "Cache hit for domain: {}, expired: {}", domains[i], hit.expired);
    ResolveResult r = ToResolveResult(hit.entry, domains[i]);
    r.ClientIP = opts.ClientIP;
    cached.push_back(std::move(r));
    if (hit.expired) StartBackgroundRefresh(names[i], opts);
  }
  if (ask.empty()) {
    metrics_->RecordResolve(true, base::Now() - start, ResolveSource::SourceHTTPDNS);
    return cached;
  }
  auto fail = [&](const base::Error& cause) {
    metrics_->RecordError(cause);
    metrics_->RecordResolve(false, base::Now() - start, ResolveSource::SourceHTTPDNS);
    return base::Fail(MakeError("resolve_batch", "", cause));
  };
  base::Context call = ctx;
  base::CancelFunc cancel = [] {};
  if (opts.Timeout > base::Duration::zero()) std::tie(call, cancel) = base::WithTimeout(ctx, opts.Timeout);
  struct CancelAtEnd {
    base::CancelFunc f;
    ~CancelAtEnd() { f(); }
  } at_end{cancel};
  if (auto st = service_->UpdateServiceIPsIfNeeded(call); !st) return fail(st.error());
  auto answer = service_->DoRequestWithRetry(call, [&]() -> base::Result<std::string> {
    auto ip = service_->GetAvailableServiceIP();
    if (!ip) return base::Fail(ip.error());
    return service_->Builder().BuildBatchResolveURL(*ip, ask, opts.ClientIP);
  });
  if (!answer) return fail(answer.error());
  auto parsed = ParseBatchResolveResponse(answer->body);
  if (!parsed) return fail(parsed.error());

  const base::TimePoint now = base::Now();
  std::map<std::string, ResolveResult> by_host;
  std::map<std::string, int64_t> cache_ttl;
  for (const auto& rec : parsed->DNS) {
    auto [it, fresh] = by_host.try_emplace(rec.Host);
    ResolveResult& r = it->second;
    if (fresh) {
      r.Domain = rec.Host;
      r.ClientIP = opts.ClientIP;
      r.Timestamp = now;
    }
    for (auto& ip : ParseIPs(rec.IPs, AF_INET)) r.IPv4.push_back(std::move(ip));
    for (auto& ip : ParseIPs(rec.IPv6, AF_INET6)) r.IPv6.push_back(std::move(ip));
    if (rec.TTL > 0 && std::chrono::seconds(rec.TTL) > r.TTL) {
      r.TTL = std::chrono::seconds(rec.TTL);
      cache_ttl[rec.Host] = rec.TTL;
    }
  }
  std::vector<ResolveResult> out = std::move(cached);
  for (const auto& name : ask) {
    auto it = by_host.find(name);
    if (it == by_host.end()) continue;
    StoreAnswer(*cache_, name, it->second, cache_ttl.contains(name) ? cache_ttl[name] : 0);
    out.push_back(it->second);
  }
  metrics_->RecordResolve(true, base::Now() - start, ResolveSource::SourceHTTPDNS);
  return out;
}

void Resolver::ResolveAsync(const base::Context& ctx, const std::string& domain,
                            std::function<void(base::Result<ResolveResult>)> callback, const std::vector<ResolveOption>& options) {
  // The task may outlive this resolver's client; it keeps what it uses.
  auto self = std::make_shared<Resolver>(*this);
  base::Go([self, ctx, domain, callback = std::move(callback), options] { callback(self->ResolveSingle(ctx, domain, options)); });
}

namespace {

class ClientImpl final : public Client, public std::enable_shared_from_this<ClientImpl> {
 public:
  explicit ClientImpl(std::shared_ptr<Config> config) : config_(config), resolver_(std::make_shared<Resolver>(config)) {}
  ~ClientImpl() override { Close(); }

  void Start() {
    std::unique_lock lock(mutex_);
    if (started_) return;
    started_ = true;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    stop_ = cancel;
    std::weak_ptr<Resolver> weak = resolver_;
    auto tick_mu = tick_mu_;
    refresh_ = base::Every(ctx, std::chrono::hours(8), [weak, tick_mu, config = config_] {
      std::lock_guard tick(*tick_mu);
      auto resolver = weak.lock();
      if (!resolver) return;
      auto [fctx, fcancel] = base::WithTimeout(base::Background(), config->Timeout);
      auto st = resolver->Service().FetchServiceIPs(fctx);
      fcancel();
      if (!st) {
        Logf(config->logger.get(), "Failed to update service IPs: {}", st.error());
        return;
      }
      resolver->Cache()->SaveServiceIPsAsync(resolver->Service().Pool().GetServiceIPs());
    });
  }

  Resolver& resolver() { return *resolver_; }

  base::Status Close() override {
    std::unique_lock lock(mutex_);
    if (!started_) return base::Ok();
    started_ = false;
    if (refresh_) refresh_->Stop();
    if (stop_) stop_();
    std::lock_guard tick(*tick_mu_);  // a running refresh ends first
    return base::Ok();
  }

  MetricsStats GetMetrics() override {
    std::shared_lock lock(mutex_);
    if (!started_) return {};
    return resolver_->GetMetrics();
  }

  std::vector<std::string> GetServiceIPs() override {
    std::shared_lock lock(mutex_);
    if (!started_) return {};
    return resolver_->Service().Pool().GetServiceIPs();
  }

  bool IsHealthy() override {
    std::shared_lock lock(mutex_);
    return started_;
  }

  void ResetMetrics() override {
    std::shared_lock lock(mutex_);
    if (started_) resolver_->ResetMetrics();
  }

  base::Result<ResolveResult> Resolve(const base::Context& ctx, const std::string& domain,
                                      const std::vector<ResolveOption>& options) override {
    std::shared_lock lock(mutex_);
    if (!started_) return base::Fail(MakeError("client_stopped", domain, ErrServiceUnavailable));
    return resolver_->ResolveSingle(ctx, domain, options);
  }

  void ResolveAsync(const base::Context& ctx, const std::string& domain, std::function<void(base::Result<ResolveResult>)> callback,
                    const std::vector<ResolveOption>& options) override {
    std::shared_lock lock(mutex_);
    if (!started_) {
      lock.unlock();
      callback(base::Fail(MakeError("client_stopped", domain, ErrServiceUnavailable)));
      return;
    }
    resolver_->ResolveAsync(ctx, domain, std::move(callback), options);
  }

  base::Result<std::vector<ResolveResult>> ResolveBatch(const base::Context& ctx, const std::vector<std::string>& domains,
                                                        const std::vector<ResolveOption>& options) override {
    std::shared_lock lock(mutex_);
    if (!started_) return base::Fail(MakeError("client_stopped", "", ErrServiceUnavailable));
    return resolver_->ResolveBatch(ctx, domains, options);
  }

  base::Status UpdateServiceIPs(const base::Context& ctx) override {
    std::shared_lock lock(mutex_);
    if (!started_) return base::Fail(MakeError("client_stopped", "", ErrServiceUnavailable));
    KEMOR_TRY(resolver_->Service().FetchServiceIPs(ctx));
    resolver_->Cache()->SaveServiceIPsAsync(resolver_->Service().Pool().GetServiceIPs());
    return base::Ok();
  }

 private:
  std::shared_ptr<Config> config_;
  std::shared_ptr<Resolver> resolver_;
  std::shared_mutex mutex_;
  bool started_ = false;
  base::CancelFunc stop_;
  std::shared_ptr<base::Ticker> refresh_;
  std::shared_ptr<std::mutex> tick_mu_ = std::make_shared<std::mutex>();
};

}  // namespace

base::Result<std::shared_ptr<Client>> NewClient(Config config) {
  auto cfg = std::make_shared<Config>(std::move(config));
  if (auto st = cfg->Validate(); !st) return base::Fail(st.error());
  auto client = std::make_shared<ClientImpl>(cfg);
  Resolver& r = client->resolver();
  if (cfg->EnablePersistentCache) {
    auto saved = r.Cache()->LoadServiceIPs();
    if (saved && !saved->first.empty()) {
      Logf(cfg->logger.get(), "Loaded {} service IPs from cache (updated at {})", saved->first.size(), FormatRFC3339(saved->second));
      r.Service().Pool().UpdateServiceIPs(saved->first);
    }
  }
  client->Start();
  return std::shared_ptr<Client>(client);
}

}  // namespace kemor::httpdns
