#include <fmt/ranges.h>

#include <algorithm>
#include <memory>

#include "base/timer.h"
#include "base/wait_group.h"
#include "common/remoting/client/client_manager.h"
#include "common/remoting/client/http.h"
#include "common/remoting/dns/httpdns/client.h"
#include "httpdns/config.h"

namespace kemor::common::remoting::dns::httpdns {
namespace {

std::string StatusList(const std::vector<std::string>& ips) { return fmt::format("[{}]", fmt::join(ips, " ")); }

}  // namespace

void SortStatuses(std::vector<IPStatus>& statuses) {
  std::stable_sort(statuses.begin(), statuses.end(), [](const IPStatus& a, const IPStatus& b) {
    if (a.HealthScore != b.HealthScore) return a.HealthScore > b.HealthScore;
    return a.AvgRT < b.AvgRT;
  });
}

std::optional<IPStatus> SelectBestIP(std::vector<IPStatus> statuses) {
  SortStatuses(statuses);
  if (statuses.empty() || statuses.front().HealthScore <= 0) return std::nullopt;
  return statuses.front();
}

HealthChecker::HealthChecker(Client* client, std::string ping_path) : client_(client), ping_path_(std::move(ping_path)) {
  std::tie(ctx_, cancel_) = base::WithCancel(client->context());
}

void HealthChecker::Stop() { cancel_(); }

std::pair<int, base::Duration> HealthChecker::CheckIP(const std::string& domain, const std::string& ip) {
  auto& log = client_->logger();
  const Config& cfg = client_->config();
  // The probe connects to the address while the Host header, the server name and the certificate
  // check keep the domain.
  client::TransportSettings ts;
  ts.max_conns_per_host = 0;
  ts.config.MaxConnsPerHost = 0;
  ts.config.CAFile = cfg.CAFile;
  ts.config.ForceAttemptHTTP2 = false;
  client::CurlTransport transport(ts);
  const std::string host = domain.find(':') != std::string::npos && !domain.starts_with("[") ? "[" + domain + "]" : domain;
  const std::string url = cfg.PingCheckPort > 0 ? fmt::format("https://{}:{}{}", host, cfg.PingCheckPort, ping_path_)
                                                : fmt::format("https://{}{}", host, ping_path_);
  std::vector<int64_t> latencies;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (ctx_.Done()) {
      log.Debugf("Failed to create request for {} (ip={}): {}", domain, ip, *ctx_.Err());
      continue;
    }
    client::Request req;
    req.url = url;
    req.connect_ip = ip;
    auto start = std::chrono::steady_clock::now();
    auto resp = transport.RoundTrip(ctx_, req, std::chrono::seconds(3));
    if (resp && resp->status == 200) {
      latencies.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    } else if (resp) {
      log.Debugf("Health check failed for {} (ip={}) attempt {}: status={}", domain, ip, attempt, resp->status);
    } else {
      log.Debugf("Health check failed for {} (ip={}) attempt {}: {}", domain, ip, attempt, resp.error());
    }
    if (cfg.ProbePause > base::Duration::zero()) base::SleepFor(ctx_, cfg.ProbePause);
  }
  int64_t avg = 0;
  if (!latencies.empty()) {
    int64_t sum = 0;
    for (int64_t l : latencies) sum += l;
    avg = sum / static_cast<int64_t>(latencies.size());
  }
  log.Debugf("Health check result: domain={}, ip={}, healthScore={}/3, avgRT={}ms", domain, ip, latencies.size(), avg);
  return {static_cast<int>(latencies.size()), std::chrono::milliseconds(avg)};
}

void HealthChecker::CheckDomainIPs(const std::string& domain, const std::vector<std::string>& ips) {
  if (ips.empty()) return;
  auto& log = client_->logger();
  log.Infof("Checking IPs for {}: {}", domain, StatusList(ips));
  auto results = std::make_shared<std::vector<IPStatus>>(ips.size());
  auto wg = std::make_shared<base::WaitGroup>();
  for (size_t i = 0; i < ips.size(); ++i) {
    wg->Add(1);
    GoSafe(client_->config().logger, [this, wg, results, i, domain, ip = ips[i]] {
      struct Done {
        base::WaitGroup& wg;
        ~Done() { wg.Done(); }
      } done{*wg};
      auto [score, rt] = CheckIP(domain, ip);
      (*results)[i] = IPStatus{ip, score, rt, true};
    });
  }
  wg->Wait();
  if (auto best = SelectBestIP(*results)) {
    client_->GetCache().UpdateBestIP(domain, best->IP, true, best->AvgRT);
    log.Infof("Updated best IP for {}: {} (healthScore={}/3, avgRT={})", domain, best->IP, best->HealthScore,
              client::DurationString(best->AvgRT));
  } else {
    client_->GetCache().UpdateBestIP(domain, "", false, base::Duration::zero());
    log.Warnf("All IPs unhealthy for {}", domain);
  }
}

void HealthChecker::StartHealthCheck(base::Duration interval) {
  std::weak_ptr<Client> weak = client_->weak_from_this();
  base::Every(ctx_, interval, [weak] {
    auto client = weak.lock();
    if (!client) return;
    if (!client->IsEnabled()) {
      client->logger().Debug("Skipping health check because HTTPDNS is disabled");
      return;
    }
    auto domains = client->GetCache().GetAllDomains();
    client->logger().Debugf("Starting periodic health check for {} domains", domains.size());
    for (const auto& d : domains) {
      auto e = client->GetCache().Get(d);
      if (!e || e->IPv4List.empty()) continue;
      GoSafe(client->config().logger, [weak, d, ips = e->IPv4List] {
        if (auto self = weak.lock()) self->health().CheckDomainIPs(d, ips);
      });
    }
  });
}

// ---------------------------------------------------------------------------------------------------
// Fallback addresses

void Client::SetFallbackIPs(const std::map<std::string, std::vector<std::string>>& ips) {
  if (ips.empty()) return;
  {
    std::unique_lock lock(fallback_mu_);
    fallback_ips_ = ips;
    fallback_statuses_.clear();
    for (const auto& [d, list] : ips) {
      auto& st = fallback_statuses_[d];
      for (const auto& ip : list) st.push_back(IPStatus{ip, 0, base::Duration::zero(), false});
    }
  }
  std::string text;
  for (const auto& [d, list] : ips) text += fmt::format("{}{}:{}", text.empty() ? "" : " ", d, StatusList(list));
  logger_->Infof("Updated fallback IPs: map[{}]", text);
  std::weak_ptr<Client> weak = shared_from_this();
  GoSafe(logger_, [weak] {
    if (auto self = weak.lock()) self->CheckAllFallbackIPs();
  });
}

void Client::CheckAllFallbackIPs() {
  std::map<std::string, std::vector<std::string>> copy;
  {
    std::shared_lock lock(fallback_mu_);
    copy = fallback_ips_;
  }
  for (const auto& [d, ips] : copy) {
    logger_->Infof("Checking fallback IPs for domain: {}, IPs: {}", d, StatusList(ips));
    CheckFallbackIPsForDomain(d, ips);
  }
}

void Client::CheckFallbackIPsForDomain(const std::string& domain, const std::vector<std::string>& ips) {
  if (ips.empty()) return;
  logger_->Infof("Starting fallback IP health check for {}, IPs: {}", domain, StatusList(ips));
  const auto start = std::chrono::steady_clock::now();
  auto results = std::make_shared<std::vector<IPStatus>>(ips.size());
  auto wg = std::make_shared<base::WaitGroup>();
  for (size_t i = 0; i < ips.size(); ++i) {
    (*results)[i].IP = ips[i];
    wg->Add(1);
    std::weak_ptr<Client> weak = shared_from_this();
    GoSafe(logger_, [weak, wg, results, i, domain, ip = ips[i]] {
      struct Done {
        base::WaitGroup& wg;
        ~Done() { wg.Done(); }
      } done{*wg};
      auto self = weak.lock();
      if (!self) return;
      auto [score, rt] = self->health().CheckIP(domain, ip);
      (*results)[i] = IPStatus{ip, score, rt, true};
    });
  }
  wg->Wait();
  std::vector<IPStatus> statuses = *results;
  SortStatuses(statuses);
  {
    std::unique_lock lock(fallback_mu_);
    fallback_statuses_[domain] = statuses;
  }
  int healthy = 0;
  for (const auto& s : statuses) {
    if (s.HealthScore == 0) {
      logger_->Warnf("Fallback IP unhealthy: domain={}, ip={}, healthScore=0/3", domain, s.IP);
    } else {
      ++healthy;
      logger_->Infof("Fallback IP healthy: domain={}, ip={}, healthScore={}/3, avgRT={}", domain, s.IP, s.HealthScore,
                     client::DurationString(s.AvgRT));
    }
  }
  logger_->Infof("Fallback IP health check completed for {}: {}/{} healthy (duration={})", domain, healthy, statuses.size(),
                 client::DurationString(std::chrono::steady_clock::now() - start));
}

std::vector<std::string> Client::GetHealthyFallbackIPs(const std::string& domain) {
  std::vector<IPStatus> statuses;
  {
    std::shared_lock lock(fallback_mu_);
    auto it = fallback_statuses_.find(domain);
    if (it == fallback_statuses_.end() || it->second.empty()) return {};
    statuses = it->second;
  }
  const size_t total = statuses.size();
  std::erase_if(statuses, [](const IPStatus& s) { return !s.Checked || s.HealthScore <= 0; });
  SortStatuses(statuses);
  if (statuses.empty()) {
    logger_->Warnf("No healthy fallback IP available for domain: {} (total: {}, all unhealthy or unchecked)", domain, total);
    return {};
  }
  std::vector<std::string> out;
  for (const auto& s : statuses) out.push_back(s.IP);
  logger_->Infof("Found {} healthy fallback IPs for domain {}: {}", out.size(), domain, StatusList(out));
  return out;
}

}  // namespace kemor::common::remoting::dns::httpdns
