#include "remoting/clients.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/logging/logging.h"
#include "common/remoting/dns/httpdns/fallback.h"
#include "common/remoting/provider/provider.h"
#include "config/client_cache.h"
#include "config/env_config.h"
#include "core/stable/stable.h"
#include "global/global.h"
#include "remoting/settings.h"

namespace kemor::remoting {
namespace {

namespace cl = common::remoting::client;
namespace lg = common::logging;

std::mutex g_mu;
std::shared_ptr<cl::ClientManager> g_manager;
HTTPDNSClientFactory g_dns_factory;
cl::TransportWrapper g_dns_wrapper;
RegionDnsHooks g_region_hooks;

RegionDnsHooks RegionHooks() {
  std::lock_guard lock(g_mu);
  return g_region_hooks;
}

struct Named {
  const char* name;
  int seconds;  // -1: the agent chat setting
  int conns;
};
const Named kClients[] = {
    {"completion", 5, 3},       {"chat", 300, 3},          {"agent_chat", -1, 3},
    {"code_search", 10, 1},     {"default", 5, 5},         {"byok_check", 60, 5},
    {"doc_embedding", 10, 10},  {"doc_rerank", 5, 5},      {"remote_retriever_code", 5, 5},
    {"extension_download", 600, 5}, {"upload_file", 60, 5}, {"fetch_content", 30, 5},
    {"supabase", 60, 5},        {"codebase_server_default", 30, 3}, {"codebase_server_short_timeout", 5, 3},
    {"codebase_server_long_timeout", 180, 3}, {"remote_agent", 10, 30}, {"remote_agent_sse", 0, 30},
    {"wiki", 600, 5},           {"nes", 8, 3},             {"model_router", 3, 5},
    {"remote_control", 10, 5},  {"remote_control_sse", 0, 5},
};

// Adapts the engine's logger to the kit's logger seam.
class KitLogger final : public common::remoting::logging::Logger {
 public:
  void Debug(std::string_view m) override { lg::Debug(m); }
  void Info(std::string_view m) override { lg::Info(m); }
  void Warn(std::string_view m) override { lg::Warn(m); }
  void Error(std::string_view m) override { lg::Error(m); }
};

std::string FirstProxyEnv() {
  for (const char* k : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    const char* v = std::getenv(k);
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

struct ParsedUrl {
  std::string scheme, host, port;
};
std::optional<ParsedUrl> Parse(const std::string& url) {
  size_t p = url.find("://");
  if (p == std::string::npos || p == 0) return std::nullopt;
  ParsedUrl u;
  u.scheme = url.substr(0, p);
  for (char c : u.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string rest = url.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') u.port = rest.substr(close + 2);
  } else if (size_t c = rest.find(':'); c != std::string::npos) {
    u.host = rest.substr(0, c);
    u.port = rest.substr(c + 1);
  } else {
    u.host = rest;
  }
  for (char c : u.port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return u;
}

bool TcpReachable(const std::string& host, const std::string& port, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return false;
  bool ok = false;
  for (addrinfo* a = res; a != nullptr && !ok; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    ::close(fd);
  }
  freeaddrinfo(res);
  return ok;
}

void initHTTPDNS() {
  auto log = lg::Named("|HTTPDNS|");
  auto m = GetClientManager();
  HTTPDNSClientFactory factory;
  cl::TransportWrapper wrapper;
  {
    std::lock_guard lock(g_mu);
    factory = g_dns_factory;
    wrapper = g_dns_wrapper;
  }
  if (!factory) {
    factory = [](const common::remoting::dns::httpdns::Config& c) -> base::Result<std::shared_ptr<common::remoting::dns::Client>> {
      auto created = common::remoting::dns::httpdns::NewClient(&c);
      if (!created) return base::Fail(created.error());
      return std::shared_ptr<common::remoting::dns::Client>(*created);
    };
    wrapper = common::remoting::dns::httpdns::FallbackWrapper();
  }
  m->SetTransportWrapper(wrapper);
  auto cfg = LoadHTTPDNSConfig();
  auto st = m->InitializeHTTPDNS(cfg ? factory(*cfg) : base::Result<std::shared_ptr<common::remoting::dns::Client>>(nullptr));
  if (!st) log.Errorf("Failed to initialize HTTPDNS: {}", st.error().String());
  if (!m->IsDNSClientAvailable()) {
    log.Warn("HTTPDNS client not created");
    return;
  }
  if (!m->IsDNSClientEnabled()) {
    log.Info("HTTPDNS client created but disabled");
    return;
  }
  log.Info("HTTPDNS initialized successfully");
  if (IsHTTPDNSEnabled()) {
    auto r = config::Remote();
    for (const std::string& ep : {r.BigModelEndpoint, r.QuestServerEndpoint, r.OpenApiEndpoint, r.InferApiEndpoint}) {
      if (ep.empty()) continue;
      std::string d = ParseDomainFromEndpoint(ep);
      if (d.empty()) continue;
      log.Infof("Prewarming domain: {} (from endpoint: {})", d, ep);
      m->PrewarmDNSDomain(d, false);
    }
  }
  auto fetch = RegionHooks().FetchFallbackIps;
  if (!fetch) return;
  core::stable::GoSafe(base::Background(), [m, fetch] {
    auto fallback = fetch();
    if (!fallback) {
      lg::Warn("Failed to fetch remote endpoint config for fallback IPs");
      return;
    }
    if (fallback->empty()) {
      lg::Info("No fallback IPs in remote config");
      return;
    }
    std::string text;
    for (const auto& [d, ips] : *fallback) {
      text += fmt::format("{}{}:[{}]", text.empty() ? "" : " ", d, fmt::join(ips, " "));
    }
    lg::Infof("Setting fallback IPs from remote config: map[{}]", text);
    m->SetDNSFallbackIPs(*fallback);
  }, core::stable::SceneSystem);
}

std::shared_ptr<HttpClient> Get(const char* name) { return GetClientManager()->MustGetClient(name); }

}  // namespace

std::shared_ptr<cl::ClientManager> GetClientManager() {
  std::lock_guard lock(g_mu);
  if (!g_manager) g_manager = cl::NewClientManager();
  return g_manager;
}

void ResetClientManagerForTest() {
  std::lock_guard lock(g_mu);
  g_manager = cl::NewClientManager();
}

void SetHTTPDNSClientFactory(HTTPDNSClientFactory f, cl::TransportWrapper wrapper) {
  std::lock_guard lock(g_mu);
  g_dns_factory = std::move(f);
  g_dns_wrapper = std::move(wrapper);
}

std::optional<common::remoting::dns::httpdns::Config> LoadHTTPDNSConfig() {
  RemotingSettings s = Settings();
  if (s.HTTPDNSAccountID.empty()) return std::nullopt;
  common::remoting::dns::httpdns::Config c;
  c.AccountID = s.HTTPDNSAccountID;
  c.SecretKey = s.HTTPDNSSecretKey;
  c.EnableHTTPS = true;
  c.EnableMetrics = true;
  c.Timeout = std::chrono::seconds(3);
  c.MaxRetries = 3;
  c.HealthCheckInterval = std::chrono::seconds(120);
  c.CacheTTLThreshold = std::chrono::seconds(30);
  c.ResolveDeduplicateWindow = std::chrono::seconds(60);
  c.ServiceIPUpdateInterval = std::chrono::hours(12);
  c.BootstrapIPs = s.HTTPDNSBootstrapIPs;
  c.BootstrapDomain = s.HTTPDNSBootstrapDomain;
  c.HTTPSSNIHost = s.HTTPDNSSNIHost;
  c.PingCheckPath = common::remoting::dns::httpdns::kDefaultPingCheckPath;
  c.PingCheckPort = s.HTTPDNSPingPort;
  c.CAFile = s.CAFile;
  if (!s.ResourceDownloadHost.empty()) c.BlacklistDomains = {s.ResourceDownloadHost};
  c.logger = std::make_shared<KitLogger>();
  return c;
}

void SetRegionDnsHooks(RegionDnsHooks hooks) {
  std::lock_guard lock(g_mu);
  g_region_hooks = std::move(hooks);
}

void InitClientsWithConfig(const InitClientsConfig& cfg) {
  auto m = GetClientManager();
  m->SetLogger(std::make_shared<KitLogger>());
  if (std::string ca = Settings().CAFile; !ca.empty()) {
    auto tc = cl::DefaultTransportConfig();
    tc.CAFile = ca;
    m->SetTransportConfig(tc);
  }
  SyncProxyConfig();
  if (cfg.EnableHTTPDNSForProduct) {
    initHTTPDNS();
    if (auto onSelected = RegionHooks().OnRegionSelected; onSelected && m->IsDNSClientAvailable()) {
      onSelected(PrewarmSelectedDomains);
      lg::Info("HTTPDNS prewarm callback registered for region changes");
    }
  }
  auto log = lg::Named("|HTTPDNS|");
  if (IsHTTPDNSEnabled()) {
    log.Debug("HTTPDNS dialer injected into transport http clients when init clients.");
  } else {
    log.Debug("HTTPDNS is disabled when init clients.");
  }
  for (const Named& c : kClients) {
    int secs = c.seconds < 0 ? cfg.AgentChatClientTimeout : c.seconds;
    m->RegisterAndCreateClient(c.name, std::chrono::seconds(secs), c.conns);
  }
}

void InitClients() { InitClientsWithConfig(InitClientsConfig{true, true, AgentChatClientDefaultTimeoutSeconds}); }

void UpdateAgentChatClientTimeout(int seconds) {
  if (seconds <= 0) seconds = AgentChatClientDefaultTimeoutSeconds;
  GetClientManager()->UpdateClientTimeout("agent_chat", std::chrono::seconds(seconds));
}

void UpdateProxyConfig() { GetClientManager()->UpdateProxyForAllClients(); }

void SyncProxyConfig() {
  auto p = common::remoting::provider::GetProxyConfigProvider();
  cl::ProxyConfig pc;
  if (p->IsProxyEnabled()) {
    pc.ProxyMode = p->GetSystemProxy().empty() ? "manual" : "system";
  }
  pc.HttpProxy = p->GetManualProxy();
  pc.SystemProxy = pc.ProxyMode == "system" ? cl::GetSystemProxy() : p->GetSystemProxy();
  GetClientManager()->SetProxyConfig(pc);
}

bool IsProxyEnabled() { return common::remoting::provider::GetProxyConfigProvider()->IsProxyEnabled(); }

void SyncHTTPDNSEnabled(bool flag) {
  bool proxy_off = !IsProxyEnabled();
  bool on = flag && proxy_off;
  GetClientManager()->EnableDNS(on);
  lg::Named("|HTTPDNS|").Infof("HTTPDNS Enabled: {} (experiment: {}, proxy disabled: {})", on, flag, proxy_off);
}

bool IsHTTPDNSEnabled() {
  auto m = GetClientManager();
  return m->IsDNSClientAvailable() && m->IsDNSClientHealthy() && m->IsDNSEnabled();
}

bool IsDomainHTTPDNSEnabled(const std::string& domain) {
  auto m = GetClientManager();
  if (!m->IsDNSClientAvailable() || !m->IsDNSEnabled()) return false;
  auto r = m->GetDNSResolver();
  if (!r) return false;
  auto ips = r->LookupHost(base::Background(), domain);
  if (!ips) return false;
  for (const auto& ip : *ips) {
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) == 1) return true;
  }
  return false;
}

std::string ParseDomainFromEndpoint(const std::string& endpoint) {
  auto u = Parse(endpoint);
  return u ? u->host : "";
}

void checkProxyAddress(const std::string& proxy_url) {
  if (proxy_url.empty()) {
    lg::Info("Proxy url is empty");
    return;
  }
  auto u = Parse(proxy_url);
  if (!u || u->host.empty()) {
    lg::Warn("Invalid proxy url");
    return;
  }
  if (u->scheme != "http" && u->scheme != "https" && u->scheme != "socks5") {
    lg::Warn("Unsupported proxy url");
    return;
  }
  std::string port = u->port.empty() ? (u->scheme == "https" ? "443" : u->scheme == "socks5" ? "1080" : "80") : u->port;
  if (TcpReachable(u->host, port, std::chrono::seconds(3))) {
    lg::Info("Proxy url verified");
  } else {
    lg::Warn("Connect to proxy failed");
  }
}

void SetupSystemHttpProxy() {
  lg::Debug("SetupSystemHttpProxy start");
  if (global::HttpsProxy.empty()) global::HttpsProxy = FirstProxyEnv();
  lg::Infof("SetupSystemHttpProxy detect global HttpsProxy: {}", cl::RedactURL(global::HttpsProxy));
  auto p = common::remoting::provider::GetProxyConfigProvider();
  std::string mode = p->GetProxyMode();
  std::string manual = p->GetManualProxy();
  if (mode == "system") {
    if (!global::HttpsProxy.empty()) {
      lg::Info("Use system proxy. url: " + cl::RedactURL(global::HttpsProxy));
      checkProxyAddress(global::HttpsProxy);
    } else {
      lg::Info("Use system proxy, detect no proxy.");
    }
  } else if (mode == "manual") {
    lg::Info("Use manual proxy. url: " + cl::RedactURL(manual));
    checkProxyAddress(manual);
  } else {
    lg::Info("Illegal proxy mode. " + mode);
  }
  lg::Infof("Use proxy mode: {}, HttpProxy: {}", mode, cl::RedactURL(manual));
}

void PrewarmSelectedDomains(const std::string&) {
  auto m = GetClientManager();
  if (!IsHTTPDNSEnabled()) return;
  auto rc = config::PersistentCache() ? config::PersistentCache()->GetRegionConfig() : nullptr;
  if (!rc) return;
  if (rc->PreferredInferenceNode && !rc->PreferredInferenceNode->Endpoint.empty()) {
    std::string d = ParseDomainFromEndpoint(rc->PreferredInferenceNode->Endpoint);
    lg::Infof("Prewarming selected infer domain: {}", d);
    m->PrewarmDNSDomain(d, true);
  }
  if (rc->PreferredNesNode && !rc->PreferredNesNode->Endpoint.empty()) {
    std::string d = ParseDomainFromEndpoint(rc->PreferredNesNode->Endpoint);
    lg::Infof("Prewarming selected nes domain: {}", d);
    m->PrewarmDNSDomain(d, true);
  }
}

std::shared_ptr<HttpClient> GetDefaultClient() { return Get("default"); }
std::shared_ptr<HttpClient> GetUploadFileClient() { return Get("upload_file"); }
std::shared_ptr<HttpClient> GetCompletionClient() { return Get("completion"); }
std::shared_ptr<HttpClient> GetChatClient() { return Get("chat"); }
std::shared_ptr<HttpClient> GetAgentChatClient() { return Get("agent_chat"); }
std::shared_ptr<HttpClient> GetNesClient() { return Get("nes"); }
std::shared_ptr<HttpClient> GetWikiClient() { return Get("wiki"); }
std::shared_ptr<HttpClient> GetRemoteAgentClient() { return Get("remote_agent"); }
std::shared_ptr<HttpClient> GetRemoteAgentSSEClient() { return Get("remote_agent_sse"); }
std::shared_ptr<HttpClient> GetByokCheckClient() { return Get("byok_check"); }
std::shared_ptr<HttpClient> GetDocEmbeddingClient() { return Get("doc_embedding"); }
std::shared_ptr<HttpClient> GetDocRerankClient() { return Get("doc_rerank"); }
std::shared_ptr<HttpClient> GetRemoteRetrieverCodeClient() { return Get("remote_retriever_code"); }
std::shared_ptr<HttpClient> GetExtensionDownloadClient() { return Get("extension_download"); }
std::shared_ptr<HttpClient> GetFetchContentClient() { return Get("fetch_content"); }
std::shared_ptr<HttpClient> GetSupabaseClient() { return Get("supabase"); }
std::shared_ptr<HttpClient> GetCodebaseServerDefaultClient() { return Get("codebase_server_default"); }
std::shared_ptr<HttpClient> GetCodebaseServerShortTimeoutClient() { return Get("codebase_server_short_timeout"); }
std::shared_ptr<HttpClient> GetCodebaseServerLongTimeoutClient() { return Get("codebase_server_long_timeout"); }
std::shared_ptr<HttpClient> GetRemoteControlClient() { return Get("remote_control"); }
std::shared_ptr<HttpClient> GetRemoteControlSSEClient() { return Get("remote_control_sse"); }

}  // namespace kemor::remoting
