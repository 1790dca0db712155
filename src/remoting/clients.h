#pragma once
// The named HTTP clients of remote calls, their proxy and HTTP DNS settings, over the process-wide
// client manager of the network kit.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "common/remoting/client/client_manager.h"
#include "common/remoting/dns/httpdns/client.h"

namespace kemor::remoting {

using HttpClient = common::remoting::client::Client;

inline constexpr int AgentChatClientDefaultTimeoutSeconds = 300;

struct InitClientsConfig {
  bool HTTPDNSEnabled = true;
  bool EnableHTTPDNSForProduct = true;
  int AgentChatClientTimeout = AgentChatClientDefaultTimeoutSeconds;  // seconds; 0: no limit
};

// The process's one manager (exists from the first call on).
std::shared_ptr<common::remoting::client::ClientManager> GetClientManager();
// Replaces the manager (tests start from a fresh one).
void ResetClientManagerForTest();

// Makes the HTTP DNS client from its configuration (default: the network kit's client); the wrapper
// puts the fallback-address layer in front of the clients' transports (default: the kit's layer).
using HTTPDNSClientFactory = std::function<base::Result<std::shared_ptr<common::remoting::dns::Client>>(
    const common::remoting::dns::httpdns::Config& config)>;
void SetHTTPDNSClientFactory(HTTPDNSClientFactory f, common::remoting::client::TransportWrapper wrapper = {});
// The HTTP DNS configuration of the deployment's settings (no client without an account id).
std::optional<common::remoting::dns::httpdns::Config> LoadHTTPDNSConfig();

// The region failover service's part in HTTP DNS. That service sits above this package and installs
// its hooks at start; without them there are no fallback IPs and no prewarm on a region change.
struct RegionDnsHooks {
  // The fallback IPs per domain of the server's node lists; none when the lists could not be fetched.
  std::function<std::optional<std::map<std::string, std::vector<std::string>>>()> FetchFallbackIps;
  // Calls the callback with the region each time the service elects its nodes.
  std::function<void(std::function<void(const std::string& region)>)> OnRegionSelected;
};
void SetRegionDnsHooks(RegionDnsHooks hooks);

void InitClientsWithConfig(const InitClientsConfig& cfg);
void InitClients();
void UpdateAgentChatClientTimeout(int seconds);
void UpdateProxyConfig();
void SetupSystemHttpProxy();
void SyncProxyConfig();
void SyncHTTPDNSEnabled(bool flag);
bool IsHTTPDNSEnabled();
bool IsDomainHTTPDNSEnabled(const std::string& domain);
bool IsProxyEnabled();
// The host of the URL without its port; empty when it does not parse.
std::string ParseDomainFromEndpoint(const std::string& endpoint);
// Logs whether the proxy URL is usable; refuses nothing.
void checkProxyAddress(const std::string& proxy_url);
// Warms the HTTP DNS cache for the saved inference and next-edit nodes (region selector callback).
void PrewarmSelectedDomains(const std::string& region);

std::shared_ptr<HttpClient> GetDefaultClient();
std::shared_ptr<HttpClient> GetUploadFileClient();
std::shared_ptr<HttpClient> GetCompletionClient();
std::shared_ptr<HttpClient> GetChatClient();
std::shared_ptr<HttpClient> GetAgentChatClient();
std::shared_ptr<HttpClient> GetNesClient();
std::shared_ptr<HttpClient> GetWikiClient();
std::shared_ptr<HttpClient> GetRemoteAgentClient();
std::shared_ptr<HttpClient> GetRemoteAgentSSEClient();
std::shared_ptr<HttpClient> GetByokCheckClient();
std::shared_ptr<HttpClient> GetDocEmbeddingClient();
std::shared_ptr<HttpClient> GetDocRerankClient();
std::shared_ptr<HttpClient> GetRemoteRetrieverCodeClient();
std::shared_ptr<HttpClient> GetExtensionDownloadClient();
std::shared_ptr<HttpClient> GetFetchContentClient();
std::shared_ptr<HttpClient> GetSupabaseClient();
std::shared_ptr<HttpClient> GetCodebaseServerDefaultClient();
std::shared_ptr<HttpClient> GetCodebaseServerShortTimeoutClient();
std::shared_ptr<HttpClient> GetCodebaseServerLongTimeoutClient();
std::shared_ptr<HttpClient> GetRemoteControlClient();
std::shared_ptr<HttpClient> GetRemoteControlSSEClient();

}  // namespace kemor::remoting
