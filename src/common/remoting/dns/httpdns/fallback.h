#pragma once
// The fallback layer in front of a client's transport: a request whose domain has no healthy HTTP DNS
// address goes to the best checked fallback address of that domain. The connection goes to the
// address while the Host header, the TLS server name and the certificate check keep the domain.

#include <functional>
#include <memory>
#include <string>

#include "common/remoting/client/client_manager.h"
#include "common/remoting/client/http.h"
#include "common/remoting/dns/httpdns/client.h"

namespace kemor::common::remoting::dns::httpdns {

inline constexpr const char* kFallbackIPHeader = "Zarn-Fallback-Ip";

// Request-scoped values of a request sent to a fallback address.
inline const base::ContextKey<bool> kFallbackIPUsedKey{"httpdns_fallback_ip_used"};
inline const base::ContextKey<std::string> kFallbackIPValueKey{"httpdns_fallback_ip_value"};
inline const base::ContextKey<std::string> kOriginalDomainKey{"httpdns_original_domain"};

class FallbackTransport final : public client::RoundTripper {
 public:
  FallbackTransport(std::shared_ptr<client::RoundTripper> underlying, std::shared_ptr<Client> client,
                    std::function<bool()> proxy_checker, std::shared_ptr<logging::Logger> logger);
  base::Result<client::Response> RoundTrip(const base::Context& ctx, const client::Request& req, base::Duration timeout) override;
  const std::shared_ptr<client::RoundTripper>& underlying() const { return underlying_; }

 private:
  std::shared_ptr<client::RoundTripper> underlying_;
  std::shared_ptr<Client> client_;
  std::function<bool()> proxy_checker_;
  std::shared_ptr<logging::Logger> logger_;
};

// The client manager's wrapper: a FallbackTransport when the HTTP DNS client is this package's.
client::TransportWrapper FallbackWrapper();

// The URL's host as the fallback layer reads it ("[v6]" keeps its brackets; the port is dropped).
std::string ExtractDomain(const std::string& hostport);

}  // namespace kemor::common::remoting::dns::httpdns
