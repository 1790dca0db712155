#include "common/remoting/client/proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "base/strings.h"
#include "common/logging/logging.h"
#include "common/remoting/logging/logger.h"

namespace kemor::common::remoting::client {
namespace {

struct ParsedProxy {
  std::string scheme;
  bool has_host = false;
};

std::optional<ParsedProxy> ParseProxy(const std::string& text) {
  CURLU* u = curl_url();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(u, &curl_url_cleanup);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  ParsedProxy p;
  char* s = nullptr;
  if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK) {
    p.scheme = s;
    curl_free(s);
  }
  std::transform(p.scheme.begin(), p.scheme.end(), p.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (curl_url_get(u, CURLUPART_HOST, &s, 0) == CURLUE_OK) {
    p.has_host = s[0] != 0;
    curl_free(s);
  }
  return p;
}

}  // namespace

std::string RedactURL(const std::string& url) {
  CURLU* u = curl_url();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(u, &curl_url_cleanup);
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    // Not a URL we can take apart: hide anything between "://user:" and "@".
    size_t at = url.rfind('@');
    size_t start = url.find("://");
    if (at == std::string::npos || start == std::string::npos) return url;
    size_t colon = url.find(':', start + 3);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "xxxxx" + url.substr(at);
  }
  char* pw = nullptr;
  if (curl_url_get(u, CURLUPART_PASSWORD, &pw, 0) != CURLUE_OK) return url;
  curl_free(pw);
  curl_url_set(u, CURLUPART_PASSWORD, "xxxxx", 0);
  char* out = nullptr;
  if (curl_url_get(u, CURLUPART_URL, &out, 0) != CURLUE_OK) return url;
  std::string r = out;
  curl_free(out);
  return r;
}

void ProxyManager::SetConfig(ProxyConfig config) {
  std::lock_guard lock(mu_);
  config_ = std::move(config);
}

ProxyConfig ProxyManager::Config() const {
  std::lock_guard lock(mu_);
  return config_;
}

bool ProxyManager::IsProxyEnabled() const {
  std::lock_guard lock(mu_);
  return (config_.ProxyMode == "manual" && !config_.HttpProxy.empty()) ||
         (config_.ProxyMode == "system" && !config_.SystemProxy.empty());
}

std::string ProxyManager::GetEffectiveProxyURL() const {
  std::lock_guard lock(mu_);
  if (config_.ProxyMode == "manual") return config_.HttpProxy;
  if (config_.ProxyMode == "system") return config_.SystemProxy;
  return "";
}

std::shared_ptr<RoundTripper> ProxyManager::BuildTransport(int max_conns_per_host, const TransportConfig& config,
                                                           const dns::DialContextFunc& dial) const {
  TransportSettings s;
  s.max_conns_per_host = max_conns_per_host > 0 ? max_conns_per_host : config.MaxConnsPerHost;
  s.config = config;
  std::string proxy = GetEffectiveProxyURL();
  if (!proxy.empty()) {
    proxy = std::string(base::TrimSpace(proxy));
    auto parsed = ParseProxy(proxy);
    if (!parsed) {
      logging::GetLogger()->Warnf("Proxy url is invalid. proxy url={}", RedactURL(proxy));
      return nullptr;
    }
    const std::string& scheme = parsed->scheme;
    if (scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h") {
      if (!parsed->has_host) {
        logging::GetLogger()->Warnf("Proxy url is invalid. proxy url={}", RedactURL(proxy));
        return nullptr;
      }
      s.proxy_url = proxy;
    } else {
      logging::GetLogger()->Warnf("Proxy scheme {} is not supported, connecting without proxy. proxy url={}",
                                  scheme.empty() ? "(none)" : scheme, RedactURL(proxy));
    }
  }
  // A proxied transport connects through its proxy; only a direct one takes the custom dialer.
  if (dial && s.proxy_url.empty()) s.dial = dial;
  return std::make_shared<CurlTransport>(std::move(s));
}

std::string GetSystemProxy() {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') {
      common::logging::Infof("system proxy detected as {}, got from env: {}", RedactURL(v), name);
      return v;
    }
  }
  common::logging::Info("system proxy is not detected");
  return "";
}

}  // namespace kemor::common::remoting::client
