#pragma once
// Requests to the HTTP DNS service: signed resolution URLs, GETs with retries over the pool of
// service addresses, and the bootstrap that fills the pool.

#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "httpdns/config.h"
#include "httpdns/http_client.h"
#include "httpdns/pool/service_ip_manager.h"

namespace kemor::httpdns {

struct ServiceIPResponse {
  std::vector<std::string> ServiceIP;    // "service_ip"
  std::vector<std::string> ServiceIPv6;  // "service_ipv6"
};

struct HTTPDNSResponse {
  std::string Host;               // "host"
  std::vector<std::string> IPs;   // "ips"
  std::vector<std::string> IPv6;  // "ipsv6"
  int64_t TTL = 0;                // "ttl"
  int64_t OriginTTL = 0;          // "origin_ttl"
  std::string ClientIP;           // "client_ip"
};

struct BatchResolveResponse {
  std::vector<HTTPDNSResponse> DNS;  // "dns"
};

base::Result<ServiceIPResponse> ParseServiceIPResponse(const std::string& body);
base::Result<HTTPDNSResponse> ParseHTTPDNSResponse(const std::string& body);
base::Result<BatchResolveResponse> ParseBatchResolveResponse(const std::string& body);

// Signs resolution requests: MD5 of "<host>-<secret>-<expiry>".
class AuthManager {
 public:
  AuthManager(std::string secret_key, base::Duration expire_time)
      : secret_key_(std::move(secret_key)), expire_time_(expire_time) {}
  // (expiry as Unix seconds, signature)
  std::pair<std::string, std::string> GenerateSignature(const std::string& host) const;
  std::pair<std::string, std::string> GenerateBatchSignature(const std::vector<std::string>& hosts) const;

 private:
  std::string secret_key_;
  base::Duration expire_time_;
};

class RequestBuilder {
 public:
  RequestBuilder(const Config* config, std::shared_ptr<const AuthManager> auth) : config_(config), auth_(std::move(auth)) {}
  std::string BuildSingleResolveURL(const std::string& service_ip, const std::string& domain, const std::string& client_ip,
                                    const std::string& query_type) const;
  std::string BuildBatchResolveURL(const std::string& service_ip, const std::vector<std::string>& domains,
                                   const std::string& client_ip) const;

 private:
  std::string Base(const std::string& service_ip) const;
  const Config* config_;
  std::shared_ptr<const AuthManager> auth_;
};

class BootstrapManager {
 public:
  BootstrapManager(std::vector<std::string> bootstrap_ips, std::string domain)
      : bootstrap_ips_(std::move(bootstrap_ips)), domain_(std::move(domain)) {}
  base::Result<std::vector<std::string>> FetchServiceIPs(const base::Context& ctx, HttpClient& http,
                                                         const std::string& account_id, bool https) const;

 private:
  std::vector<std::string> bootstrap_ips_;
  std::string domain_;
};

// The service client of one kit client.
class HTTPDNSClient {
 public:
  explicit HTTPDNSClient(std::shared_ptr<const Config> config);

  base::Result<HttpAnswer> DoRequest(const base::Context& ctx, const std::string& url);
  // Calls build once per attempt; retries with waits of 1 s, 2 s, ... on the next service address.
  base::Result<HttpAnswer> DoRequestWithRetry(const base::Context& ctx, const std::function<base::Result<std::string>()>& build);

  base::Result<std::string> GetAvailableServiceIP();
  void MarkServiceIPFailed(const std::string& ip);
  base::Status FetchServiceIPs(const base::Context& ctx);
  bool ShouldUpdateServiceIPs() const;
  base::Status UpdateServiceIPsIfNeeded(const base::Context& ctx);
  void SetAuthManager(std::shared_ptr<const AuthManager> auth);

  RequestBuilder Builder() const;
  pool::ServiceIPManager& Pool() { return pool_; }

 private:
  std::shared_ptr<const Config> config_;
  HttpClient http_;
  std::shared_ptr<const AuthManager> auth_;
  mutable std::mutex auth_mu_;
  pool::ServiceIPManager pool_;
  BootstrapManager bootstrap_;
};

}  // namespace kemor::httpdns
