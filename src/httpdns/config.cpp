#include "httpdns/config.h"

#include <arpa/inet.h>

#include <cctype>
#include <mutex>

namespace kemor::httpdns {
namespace {
std::mutex g_packageDefaultsMu;
PackageDefaults& PackageDefaultsSlot() {
  static PackageDefaults d;
  return d;
}
}  // namespace

const base::Error ErrInvalidConfig = base::Error::Sentinel("invalid configuration");
const base::Error ErrInvalidDomain = base::Error::Sentinel("invalid domain name");
const base::Error ErrServiceUnavailable = base::Error::Sentinel("service unavailable");
const base::Error ErrTooManyDomains = base::Error::Sentinel("too many domains, maximum 5 domains allowed per batch request");

void SetPackageDefaults(PackageDefaults defaults) {
  std::lock_guard lock(g_packageDefaultsMu);
  PackageDefaultsSlot() = std::move(defaults);
}
std::vector<std::string> DefaultBootstrapIPs() {
  std::lock_guard lock(g_packageDefaultsMu);
  return PackageDefaultsSlot().BootstrapIPs;
}
std::string DefaultHTTPSSNI() {
  std::lock_guard lock(g_packageDefaultsMu);
  return PackageDefaultsSlot().HTTPSSNI;
}
std::string DefaultBootstrapDomain() {
  std::lock_guard lock(g_packageDefaultsMu);
  return PackageDefaultsSlot().BootstrapDomain;
}

base::Status Config::Validate() {
  if (AccountID.empty()) return base::Fail(ErrInvalidConfig);
  if (Timeout <= base::Duration::zero()) Timeout = std::chrono::seconds(5);
  if (MaxRetries < 0) MaxRetries = 0;
  if (BootstrapIPs.empty()) BootstrapIPs = DefaultBootstrapIPs();
  if (SignatureExpireTime <= base::Duration::zero()) SignatureExpireTime = std::chrono::seconds(30);
  if (HTTPSSNIHost.empty()) HTTPSSNIHost = DefaultHTTPSSNI();
  if (!EnableMemoryCache) EnablePersistentCache = false;
  if (CacheExpireThreshold < base::Duration::zero()) CacheExpireThreshold = base::Duration::zero();
  if (BootstrapDomain.empty()) BootstrapDomain = DefaultBootstrapDomain();
  return base::Ok();
}

base::Error MakeError(std::string op, std::string domain, const base::Error& cause) {
  std::string what = domain.empty() ? fmt::format("httpdns {}", op) : fmt::format("httpdns {} {}", op, domain);
  return cause.Wrap(what, HTTPDNSError{std::move(op), std::move(domain)});
}

const HTTPDNSError* AsHTTPDNSError(const base::Error& err) {
  const HTTPDNSError* e = err.As<HTTPDNSError>();
  if (e == nullptr) return nullptr;
  std::string what = e->Domain.empty() ? "httpdns " + e->Op : "httpdns " + e->Op + " " + e->Domain;
  return err.Message() == what ? e : nullptr;
}

bool IsValidHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

bool IsIPLiteral(std::string_view text) {
  std::string s(text);
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool IsValidServiceAddress(std::string_view text) {
  auto valid_port = [](std::string_view p) {
    if (p.empty() || p.size() > 5) return false;
    for (char c : p) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return std::stoi(std::string(p)) <= 65535;
  };
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view host = text.substr(1, close - 1);
    if (host.find(':') == std::string_view::npos || !IsIPLiteral(host)) return false;
    std::string_view rest = text.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && valid_port(rest.substr(1)));
  }
  if (IsIPLiteral(text)) return true;
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.find(':') != colon) return false;
  std::string_view host = text.substr(0, colon);
  unsigned char buf[4];
  return inet_pton(AF_INET, std::string(host).c_str(), buf) == 1 && valid_port(text.substr(colon + 1));
}

}  // namespace kemor::httpdns
