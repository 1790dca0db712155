#include "httpdns/service.h"

#include <nlohmann/json.hpp>

#include <fmt/ranges.h>

#include "base/context.h"
#include "encrypt/encrypt.h"

namespace kemor::httpdns {
namespace {

using json = nlohmann::json;

template <class T>
void TakeField(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out = it->get<T>();
}

HTTPDNSResponse ReadAnswer(const json& j) {
  if (!j.is_object()) throw json::type_error::create(302, "answer is not an object", &j);
  HTTPDNSResponse r;
  TakeField(j, "host", r.Host);
  TakeField(j, "ips", r.IPs);
  TakeField(j, "ipsv6", r.IPv6);
  TakeField(j, "ttl", r.TTL);
  TakeField(j, "origin_ttl", r.OriginTTL);
  TakeField(j, "client_ip", r.ClientIP);
  return r;
}

template <class F>
auto Decode(const std::string& body, F read) -> base::Result<decltype(read(json()))> {
  try {
    json j = json::parse(body);
    if (!j.is_object()) return base::Fail("json: cannot unmarshal into an object");
    return read(j);
  } catch (const std::exception& e) {
    return base::Failf("decode answer: {}", e.what());
  }
}

// The service address of a URL: the text after the scheme up to the first "/".
std::string AddressOfURL(const std::string& url) {
  std::string rest = url;
  if (rest.starts_with("https://")) {
    rest = rest.substr(8);
  } else if (rest.starts_with("http://")) {
    rest = rest.substr(7);
  }
  return rest.substr(0, rest.find('/'));
}

std::string StatusText(const HttpAnswer& a) {
  if (!a.status_text.empty()) return a.status_text;
  switch (a.status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

base::Result<ServiceIPResponse> ParseServiceIPResponse(const std::string& body) {
  return Decode(body, [](const json& j) {
    ServiceIPResponse r;
    TakeField(j, "service_ip", r.ServiceIP);
    TakeField(j, "service_ipv6", r.ServiceIPv6);
    return r;
  });
}

base::Result<HTTPDNSResponse> ParseHTTPDNSResponse(const std::string& body) { return Decode(body, ReadAnswer); }

base::Result<BatchResolveResponse> ParseBatchResolveResponse(const std::string& body) {
  return Decode(body, [](const json& j) {
    BatchResolveResponse r;
    auto it = j.find("dns");
    if (it != j.end() && !it->is_null()) {
      if (!it->is_array()) throw json::type_error::create(302, "dns is not a list", &*it);
      for (const auto& rec : *it) r.DNS.push_back(ReadAnswer(rec));
    }
    return r;
  });
}

std::pair<std::string, std::string> AuthManager::GenerateSignature(const std::string& host) const {
  std::string t = std::to_string(base::UnixSeconds(base::Now() + expire_time_));
  return {t, encrypt::Md5EncodeBytes(host + "-" + secret_key_ + "-" + t)};
}

std::pair<std::string, std::string> AuthManager::GenerateBatchSignature(const std::vector<std::string>& hosts) const {
  return GenerateSignature(fmt::format("{}", fmt::join(hosts, ",")));
}

std::string RequestBuilder::Base(const std::string& service_ip) const {
  return fmt::format("{}://{}/{}", config_->EnableHTTPS ? "https" : "http", service_ip, config_->AccountID);
}

std::string RequestBuilder::BuildSingleResolveURL(const std::string& service_ip, const std::string& domain,
                                                  const std::string& client_ip, const std::string& query_type) const {
  std::string ip = client_ip.empty() ? "" : "&ip=" + client_ip;
  if (!auth_) return fmt::format("{}/d?host={}&query={}{}", Base(service_ip), domain, query_type, ip);
  auto [t, s] = auth_->GenerateSignature(domain);
  return fmt::format("{}/sign_d?host={}&query={}{}&t={}&s={}", Base(service_ip), domain, query_type, ip, t, s);
}

std::string RequestBuilder::BuildBatchResolveURL(const std::string& service_ip, const std::vector<std::string>& domains,
                                                 const std::string& client_ip) const {
  std::string hosts = fmt::format("{}", fmt::join(domains, ","));
  std::string ip = client_ip.empty() ? "" : "&ip=" + client_ip;
  if (!auth_) return fmt::format("{}/resolve?host={}{}", Base(service_ip), hosts, ip);
  auto [t, s] = auth_->GenerateBatchSignature(domains);
  return fmt::format("{}/sign_resolve?host={}{}&t={}&s={}", Base(service_ip), hosts, ip, t, s);
}

base::Result<std::vector<std::string>> BootstrapManager::FetchServiceIPs(const base::Context& ctx, HttpClient& http,
                                                                         const std::string& account_id, bool https) const {
  const char* scheme = https ? "https" : "http";
  auto ask = [&](const std::string& source) -> std::optional<std::vector<std::string>> {
    auto answer = http.Get(ctx, fmt::format("{}://{}/{}/ss", scheme, source, account_id));
    if (!answer || answer->status != 200) return std::nullopt;
    auto parsed = ParseServiceIPResponse(answer->body);
    if (!parsed || parsed->ServiceIP.empty()) return std::nullopt;
    // Only address literals go into service URLs.
    std::vector<std::string> ips;
    for (const auto& ip : parsed->ServiceIP) {
      if (IsValidServiceAddress(ip)) ips.push_back(ip);
    }
    if (ips.empty()) return std::nullopt;
    return ips;
  };
  for (const auto& ip : bootstrap_ips_) {
    if (!IsValidServiceAddress(ip)) continue;
    if (auto ips = ask(ip)) return *ips;
  }
  // The domain may carry a port.
  const std::string domain_host = domain_.substr(0, domain_.rfind(':'));
  const bool domain_ok = domain_host == domain_ ? IsValidHostName(domain_)
                                                : IsValidHostName(domain_host) && IsValidServiceAddress("0.0.0.0" + domain_.substr(domain_host.size()));
  if (!domain_.empty() && domain_ok) {
    if (auto ips = ask(domain_)) return *ips;
  }
  return base::Fail("failed to fetch service IPs from all bootstrap IPs and domain");
}

HTTPDNSClient::HTTPDNSClient(std::shared_ptr<const Config> config)
    : config_(config),
      http_(HttpClient::Options{config->Timeout, config->EnableHTTPS ? config->HTTPSSNIHost : "", config->CAFile}),
      auth_(config->SecretKey.empty() ? nullptr : std::make_shared<AuthManager>(config->SecretKey, config->SignatureExpireTime)),
      bootstrap_(config->BootstrapIPs, config->BootstrapDomain) {}

void HTTPDNSClient::SetAuthManager(std::shared_ptr<const AuthManager> auth) {
  std::lock_guard lock(auth_mu_);
  auth_ = std::move(auth);
}

RequestBuilder HTTPDNSClient::Builder() const {
  std::lock_guard lock(auth_mu_);
  return RequestBuilder(config_.get(), auth_);
}

base::Result<HttpAnswer> HTTPDNSClient::DoRequest(const base::Context& ctx, const std::string& url) {
  if (auto ok = HttpClient::CheckURL(url); !ok) return base::Fail(MakeError("create_request", "", ok.error()));
  auto answer = http_.Get(ctx, url);
  if (!answer) return base::Fail(MakeError("http_request", "", answer.error()));
  return answer;
}

base::Result<HttpAnswer> HTTPDNSClient::DoRequestWithRetry(const base::Context& ctx,
                                                           const std::function<base::Result<std::string>()>& build) {
  std::optional<base::Error> last;
  const int attempts = config_->MaxRetries + 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const bool final_attempt = attempt == attempts - 1;
    std::string url;
    auto built = build();
    if (!built) {
      last = built.error();
    } else {
      url = *built;
      auto answer = DoRequest(ctx, url);
      if (answer && answer->status == 200) return answer;
      if (answer) {
        last = MakeError("http_status", "", base::Errorf("HTTP {}: {}", answer->status, StatusText(*answer)));
      } else {
        last = answer.error();
      }
      if (!final_attempt) pool_.MarkIPFailed(AddressOfURL(url));
    }
    if (final_attempt) break;
    if (!base::SleepFor(ctx, std::chrono::seconds(attempt + 1))) return base::Fail(*ctx.Err());
  }
  return base::Fail(MakeError("request_retry_failed", "", *last));
}

base::Result<std::string> HTTPDNSClient::GetAvailableServiceIP() {
  if (pool_.IsEmpty()) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), config_->Timeout);
    auto st = FetchServiceIPs(ctx);
    cancel();
    if (!st) return base::Fail(st.error());
  }
  return pool_.GetAvailableIP();
}

void HTTPDNSClient::MarkServiceIPFailed(const std::string& ip) { pool_.MarkIPFailed(ip); }

base::Status HTTPDNSClient::FetchServiceIPs(const base::Context& ctx) {
  auto ips = bootstrap_.FetchServiceIPs(ctx, http_, config_->AccountID, config_->EnableHTTPS);
  if (!ips) return base::Fail(MakeError("fetch_service_ips", "", ips.error()));
  pool_.UpdateServiceIPs(*ips);
  return base::Ok();
}

bool HTTPDNSClient::ShouldUpdateServiceIPs() const {
  return pool_.IsEmpty() || base::Now() - pool_.GetUpdatedAt() > std::chrono::hours(8);
}

base::Status HTTPDNSClient::UpdateServiceIPsIfNeeded(const base::Context& ctx) {
  if (!ShouldUpdateServiceIPs()) return base::Ok();
  return FetchServiceIPs(ctx);
}

}  // namespace kemor::httpdns
