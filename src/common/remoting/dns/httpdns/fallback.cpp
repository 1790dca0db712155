#include "common/remoting/dns/httpdns/fallback.h"

#include "httpdns/config.h"

namespace kemor::common::remoting::dns::httpdns {
namespace {

// The host[:port] part of a URL.
std::string HostPortOf(const std::string& url) {
  size_t p = url.find("://");
  std::string rest = p == std::string::npos ? url : url.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  return rest;
}

}  // namespace

std::string ExtractDomain(const std::string& host) {
  if (host.starts_with("[")) {
    size_t close = host.find("]:");
    if (close != std::string::npos) return host.substr(0, close + 1);
    return host;
  }
  size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

FallbackTransport::FallbackTransport(std::shared_ptr<client::RoundTripper> underlying, std::shared_ptr<Client> client,
                                     std::function<bool()> proxy_checker, std::shared_ptr<logging::Logger> logger)
    : underlying_(std::move(underlying)),
      client_(std::move(client)),
      proxy_checker_(std::move(proxy_checker)),
      logger_(logger ? std::move(logger) : std::make_shared<logging::NopLogger>()) {}

base::Result<client::Response> FallbackTransport::RoundTrip(const base::Context& ctx, const client::Request& req, base::Duration timeout) {
  const std::string hostport = HostPortOf(req.url);
  if (proxy_checker_ && proxy_checker_()) {
    logger_->Debugf("Proxy enabled, skip fallback IP logic for {}", hostport);
    return underlying_->RoundTrip(ctx, req, timeout);
  }
  if (!client_ || !client_->IsEnabled()) return underlying_->RoundTrip(ctx, req, timeout);
  const std::string domain = ExtractDomain(hostport);
  const std::string bare = domain.starts_with("[") && domain.ends_with("]") ? domain.substr(1, domain.size() - 2) : domain;
  if (::kemor::httpdns::IsIPLiteral(bare)) return underlying_->RoundTrip(ctx, req, timeout);
  if (client_->IsBlacklisted(domain)) {
    logger_->Debugf("Domain {} is blacklisted, using system DNS", domain);
    return underlying_->RoundTrip(ctx, req, timeout);
  }
  if (client_->HasAvailableIP(domain)) {
    logger_->Debugf("HTTPDNS has available IP for {}, using normal flow", domain);
    return underlying_->RoundTrip(ctx, req, timeout);
  }
  auto ips = client_->GetHealthyFallbackIPs(domain);
  if (ips.empty()) {
    logger_->Infof("No healthy fallback IP available for {}, using system DNS", domain);
    return underlying_->RoundTrip(ctx, req, timeout);
  }
  const std::string& ip = ips.front();
  logger_->Infof("Using fallback IP for {}: {} (URL rewrite)", domain, ip);
  client::Request copy = req;
  copy.connect_ip = ip;
  copy.SetHeader(kFallbackIPHeader, ip);
  base::Context scoped = base::WithValue(ctx, kFallbackIPUsedKey, true);
  scoped = base::WithValue(scoped, kFallbackIPValueKey, ip);
  scoped = base::WithValue(scoped, kOriginalDomainKey, domain);
  return underlying_->RoundTrip(scoped, copy, timeout);
}

client::TransportWrapper FallbackWrapper() {
  return [](std::shared_ptr<client::RoundTripper> inner, std::shared_ptr<dns::Client> dns_client, std::function<bool()> proxy_check,
            std::shared_ptr<logging::Logger> logger) -> std::shared_ptr<client::RoundTripper> {
    auto ours = std::dynamic_pointer_cast<Client>(dns_client);
    if (!ours) return inner;
    return std::make_shared<FallbackTransport>(std::move(inner), std::move(ours), std::move(proxy_check), std::move(logger));
  };
}

}  // namespace kemor::common::remoting::dns::httpdns
