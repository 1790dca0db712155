#pragma once
// The registry of named HTTP clients. Each name has its own transport (connection pool), built
// through the proxy manager, with HTTP DNS dialling when it is effective; proxy or HTTP DNS changes
// rebuild every client's transport in place.

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "common/remoting/client/http.h"
#include "common/remoting/client/proxy.h"
#include "common/remoting/dns/dns.h"
#include "common/remoting/logging/logger.h"

namespace kemor::common::remoting::client {

struct ClientConfig {
  base::Duration Timeout{0};  // 0: no limit
  int MaxConnsPerHost = 0;    // 0 or less: the TransportConfig value
};

// Puts the fallback-address layer in front of a transport while HTTP DNS is effective.
using TransportWrapper = std::function<std::shared_ptr<RoundTripper>(
    std::shared_ptr<RoundTripper> inner, std::shared_ptr<dns::Client> dns_client, std::function<bool()> proxy_check,
    std::shared_ptr<logging::Logger> logger)>;

class ClientManager {
 public:
  ClientManager();

  void SetLogger(std::shared_ptr<logging::Logger> logger);
  void SetProxyConfig(ProxyConfig config);
  // Takes the HTTP DNS client made from the kit's configuration: null means no configuration
  // (skipped with a warning); an error is logged and returned.
  base::Status InitializeHTTPDNS(base::Result<std::shared_ptr<dns::Client>> created);
  void SetTransportWrapper(TransportWrapper wrapper);
  // Replaces the connection settings of the clients built from now on.
  void SetTransportConfig(TransportConfig config);

  void RegisterAndCreateClient(const std::string& name, base::Duration timeout, int max_conns_per_host);
  // An unknown name is a programming error: logged, then the calling task is stopped (throws).
  std::shared_ptr<Client> MustGetClient(const std::string& name) const;
  void UpdateClientTimeout(const std::string& name, base::Duration timeout);
  void UpdateProxyForAllClients();
  void EnableDNS(bool on);

  bool IsDNSEnabled() const;
  bool IsDNSClientAvailable() const;
  bool IsDNSClientEnabled() const;
  bool IsDNSClientHealthy() const;
  std::shared_ptr<dns::Resolver> GetDNSResolver() const;
  void PrewarmDNSDomain(const std::string& domain, bool synchronous);
  void SetDNSFallbackIPs(const std::map<std::string, std::vector<std::string>>& ips);

  std::shared_ptr<ProxyManager> proxy_manager() const { return proxy_manager_; }
  // Whether the current dial function is set (HTTP DNS was effective at the last synchronisation).
  bool HasDialer() const;

 private:
  struct Snapshot {
    dns::DialContextFunc dial;
    TransportConfig config;
    std::shared_ptr<dns::Client> dns_client;
    bool dns_effective = false;
    std::shared_ptr<logging::Logger> logger;
    TransportWrapper wrapper;
  };
  Snapshot SnapshotLocked() const;
  bool IsDNSEnabledLocked() const;
  std::shared_ptr<logging::Logger> GetLoggerLocked() const;
  std::shared_ptr<RoundTripper> BuildTransport(const Snapshot& s, int max_conns_per_host) const;
  void SyncDNSDialerLocked();

  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Client>> clients_;
  std::map<std::string, ClientConfig> configs_;
  std::shared_ptr<ProxyManager> proxy_manager_;
  TransportConfig transport_config_;
  dns::DialContextFunc dial_;
  std::shared_ptr<dns::Resolver> dns_resolver_;
  std::shared_ptr<dns::Client> dns_client_;
  std::shared_ptr<logging::Logger> logger_;
  TransportWrapper wrapper_;
};

inline std::shared_ptr<ClientManager> NewClientManager() { return std::make_shared<ClientManager>(); }

// Go-style duration text: "5m0s", "300ms", "1h0m0s".
std::string DurationString(base::Duration d);

}  // namespace kemor::common::remoting::client
