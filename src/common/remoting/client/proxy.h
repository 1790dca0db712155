#pragma once
// Proxy settings and the proxy manager that turns them into transports; the kit's small records.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/remoting/client/http.h"

namespace kemor::common::remoting::client {

struct ProxyConfig {
  std::string ProxyMode;    // "manual", "system"; anything else: no proxy (compared exactly)
  std::string HttpProxy;    // used in mode "manual"
  std::string SystemProxy;  // used in mode "system"
};

// The signed-in user as the kit needs it.
struct UserInfo {
  std::string UserId;
  std::string UserKey;
  std::string EncryptedUserInfo;
  int64_t TokenExpireTime = 0;  // Unix ms
};

// One chosen endpoint of the remote service.
struct EndpointConfig {
  std::string Region;
  std::string Endpoint;
  int64_t Latency = 0;
};

class ProxyManager {
 public:
  ProxyManager() = default;
  void SetConfig(ProxyConfig config);
  ProxyConfig Config() const;
  bool IsProxyEnabled() const;
  std::string GetEffectiveProxyURL() const;
  // A transport for one client, or null when the proxy URL cannot be used.
  std::shared_ptr<RoundTripper> BuildTransport(int max_conns_per_host, const TransportConfig& config,
                                               const dns::DialContextFunc& dial) const;

 private:
  mutable std::mutex mu_;
  ProxyConfig config_;
};

inline std::shared_ptr<ProxyManager> NewProxyManager() { return std::make_shared<ProxyManager>(); }

// The first non-empty of HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, ALL_PROXY, all_proxy.
std::string GetSystemProxy();

// The URL with any password replaced by "xxxxx".
std::string RedactURL(const std::string& url);

}  // namespace kemor::common::remoting::client
