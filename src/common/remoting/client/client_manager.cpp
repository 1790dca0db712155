#include "common/remoting/client/client_manager.h"

#include <stdexcept>

namespace kemor::common::remoting::client {

std::string DurationString(base::Duration d) {
  using namespace std::chrono;
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-ns) : static_cast<uint64_t>(ns);
  if (u < 1000) return fmt::format("{}{}ns", sign, u);
  auto frac = [](uint64_t v, uint64_t unit) {
    std::string s = fmt::format("{}", v / unit);
    uint64_t rem = v % unit;
    if (rem == 0) return s;
    std::string f = fmt::format("{:0{}}", rem, std::to_string(unit).size() - 1);
    while (!f.empty() && f.back() == '0') f.pop_back();
    return s + "." + f;
  };
  if (u < 1000000) return fmt::format("{}{}µs", sign, frac(u, 1000));
  if (u < 1000000000) return fmt::format("{}{}ms", sign, frac(u, 1000000));
  uint64_t secs_ns = u % 60000000000ULL;
  uint64_t mins = u / 60000000000ULL;
  std::string s = frac(secs_ns, 1000000000) + "s";
  if (mins == 0) return sign + s;
  if (mins < 60) return fmt::format("{}{}m{}", sign, mins, s);
  return fmt::format("{}{}h{}m{}", sign, mins / 60, mins % 60, s);
}

ClientManager::ClientManager() : proxy_manager_(NewProxyManager()), transport_config_(DefaultTransportConfig()) {}

void ClientManager::SetLogger(std::shared_ptr<logging::Logger> logger) {
  std::unique_lock lock(mu_);
  logger_ = std::move(logger);
}

void ClientManager::SetProxyConfig(ProxyConfig config) { proxy_manager_->SetConfig(std::move(config)); }

void ClientManager::SetTransportWrapper(TransportWrapper wrapper) {
  std::unique_lock lock(mu_);
  wrapper_ = std::move(wrapper);
}

void ClientManager::SetTransportConfig(TransportConfig config) {
  std::unique_lock lock(mu_);
  transport_config_ = std::move(config);
}

std::shared_ptr<logging::Logger> ClientManager::GetLoggerLocked() const { return logger_ ? logger_ : logging::GetLogger(); }

bool ClientManager::IsDNSEnabledLocked() const {
  return dns_resolver_ && dns_client_ && dns_client_->IsEnabled() && !proxy_manager_->IsProxyEnabled();
}

ClientManager::Snapshot ClientManager::SnapshotLocked() const {
  return Snapshot{dial_, transport_config_, dns_client_, IsDNSEnabledLocked(), GetLoggerLocked(), wrapper_};
}

std::shared_ptr<RoundTripper> ClientManager::BuildTransport(const Snapshot& s, int max_conns_per_host) const {
  auto t = proxy_manager_->BuildTransport(max_conns_per_host, s.config, s.dial);
  if (!t) return nullptr;
  if (s.dns_client && s.dns_effective && s.wrapper) {
    auto pm = proxy_manager_;
    t = s.wrapper(t, s.dns_client, [pm] { return pm->IsProxyEnabled(); }, s.logger);
  }
  return t;
}

void ClientManager::SyncDNSDialerLocked() {
  auto log = GetLoggerLocked();
  if (IsDNSEnabledLocked()) {
    auto dialer = std::make_shared<dns::CustomDialer>(dns_resolver_);
    dial_ = [dialer](const base::Context& ctx, std::string_view network, std::string_view address) {
      return dialer->DialContext(ctx, network, address);
    };
    log->Debug("DNS resolver injected into ClientManager");
  } else {
    dial_ = nullptr;
    log->Debug("DNS resolver cleared from ClientManager");
  }
  Snapshot s = SnapshotLocked();
  for (auto& [name, c] : clients_) {
    // A transport that cannot be built (bad proxy URL) leaves the client's transport as it is.
    if (auto t = BuildTransport(s, configs_[name].MaxConnsPerHost)) c->SetTransport(std::move(t));
  }
}

base::Status ClientManager::InitializeHTTPDNS(base::Result<std::shared_ptr<dns::Client>> created) {
  if (!created) {
    std::shared_lock lock(mu_);
    GetLoggerLocked()->Errorf("Failed to create HTTPDNS client: {}", created.error());
    return base::Fail(created.error());
  }
  if (!*created) {
    std::shared_lock lock(mu_);
    GetLoggerLocked()->Warn("HTTPDNS config is nil, skip initialization");
    return base::Ok();
  }
  std::unique_lock lock(mu_);
  dns_client_ = *created;
  dns_resolver_ = dns_client_->GetResolver();
  SyncDNSDialerLocked();
  GetLoggerLocked()->Info("HTTPDNS initialized successfully");
  return base::Ok();
}

void ClientManager::RegisterAndCreateClient(const std::string& name, base::Duration timeout, int max_conns_per_host) {
  Snapshot s;
  {
    std::shared_lock lock(mu_);
    s = SnapshotLocked();
  }
  auto c = std::make_shared<Client>(timeout, BuildTransport(s, max_conns_per_host));
  std::unique_lock lock(mu_);
  configs_[name] = ClientConfig{timeout, max_conns_per_host};
  clients_[name] = std::move(c);
}

std::shared_ptr<Client> ClientManager::MustGetClient(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = clients_.find(name);
  if (it != clients_.end()) return it->second;
  std::string msg = fmt::format("Client type {} not found", name);
  GetLoggerLocked()->Error(msg);
  throw std::logic_error(msg);
}

void ClientManager::UpdateClientTimeout(const std::string& name, base::Duration timeout) {
  Snapshot s;
  int conns = 0;
  {
    std::shared_lock lock(mu_);
    auto it = configs_.find(name);
    if (it == configs_.end()) {
      GetLoggerLocked()->Warnf("Client type {} not found in configs", name);
      return;
    }
    conns = it->second.MaxConnsPerHost;
    s = SnapshotLocked();
  }
  auto c = std::make_shared<Client>(timeout, BuildTransport(s, conns));
  std::unique_lock lock(mu_);
  configs_[name] = ClientConfig{timeout, conns};
  clients_[name] = std::move(c);
  GetLoggerLocked()->Infof("Updated {} client timeout to {}", name, DurationString(timeout));
}

void ClientManager::UpdateProxyForAllClients() {
  std::unique_lock lock(mu_);
  SyncDNSDialerLocked();
  GetLoggerLocked()->Info("Http proxy configure changed, all clients updated");
}

void ClientManager::EnableDNS(bool on) {
  std::unique_lock lock(mu_);
  if (dns_client_) dns_client_->SetEnabled(on);
  SyncDNSDialerLocked();
}

bool ClientManager::IsDNSEnabled() const {
  std::shared_lock lock(mu_);
  return IsDNSEnabledLocked();
}

bool ClientManager::IsDNSClientAvailable() const {
  std::shared_lock lock(mu_);
  return dns_client_ != nullptr;
}

bool ClientManager::IsDNSClientEnabled() const {
  std::shared_ptr<dns::Client> c;
  {
    std::shared_lock lock(mu_);
    c = dns_client_;
  }
  return c && c->IsEnabled();
}

bool ClientManager::IsDNSClientHealthy() const {
  std::shared_ptr<dns::Client> c;
  {
    std::shared_lock lock(mu_);
    c = dns_client_;
  }
  return c && c->IsHealthy();
}

std::shared_ptr<dns::Resolver> ClientManager::GetDNSResolver() const {
  std::shared_lock lock(mu_);
  return dns_resolver_;
}

void ClientManager::PrewarmDNSDomain(const std::string& domain, bool synchronous) {
  std::shared_ptr<dns::Client> c;
  {
    std::shared_lock lock(mu_);
    c = dns_client_;
  }
  if (c) c->PrewarmDomain(domain, !synchronous);
}

void ClientManager::SetDNSFallbackIPs(const std::map<std::string, std::vector<std::string>>& ips) {
  std::shared_ptr<dns::Client> c;
  {
    std::shared_lock lock(mu_);
    c = dns_client_;
  }
  if (c) c->SetFallbackIPs(ips);
}

bool ClientManager::HasDialer() const {
  std::shared_lock lock(mu_);
  return static_cast<bool>(dial_);
}

}  // namespace kemor::common::remoting::client
