#pragma once
// The HTTP DNS kit's settings, package values, logger seam and error record.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"

namespace kemor::httpdns {

// Where the kit's messages go. The kit formats them itself (fmt syntax).
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Printf(std::string_view message) = 0;
};

// Formats and writes to logger; nothing without one.
template <class... A>
void Logf(Logger* logger, fmt::format_string<A...> f, A&&... a) {
  if (logger != nullptr) logger->Printf(fmt::format(f, std::forward<A>(a)...));
}

// The service's bootstrap addresses, TLS server name and resolver host: deployment values, empty
// until the deployment sets them.
struct PackageDefaults {
  std::vector<std::string> BootstrapIPs;
  std::string HTTPSSNI;
  std::string BootstrapDomain;
};
void SetPackageDefaults(PackageDefaults defaults);
std::vector<std::string> DefaultBootstrapIPs();
std::string DefaultHTTPSSNI();
std::string DefaultBootstrapDomain();

struct Config {
  std::string AccountID;
  std::string SecretKey;  // empty: requests are sent unsigned
  std::vector<std::string> BootstrapIPs;
  base::Duration Timeout{0};
  int MaxRetries = 0;
  bool EnableHTTPS = false;
  bool EnableMetrics = false;
  std::string HTTPSSNIHost;
  base::Duration SignatureExpireTime{0};
  bool EnableMemoryCache = false;
  bool AllowExpiredCache = false;
  bool EnablePersistentCache = false;
  base::Duration CacheExpireThreshold{0};
  std::shared_ptr<Logger> logger;
  // Last source of service addresses; empty becomes DefaultBootstrapDomain.
  std::string BootstrapDomain;
  // Trust roots (PEM file) for HTTPS; empty: the system's.
  std::string CAFile;

  // Fills the defaults in place; ErrInvalidConfig when AccountID is empty (nothing else changed).
  base::Status Validate();
};

extern const base::Error ErrInvalidConfig;       // "invalid configuration"
extern const base::Error ErrInvalidDomain;       // "invalid domain name"
extern const base::Error ErrServiceUnavailable;  // "service unavailable"
extern const base::Error ErrTooManyDomains;      // "too many domains, maximum 5 domains allowed per batch request"

// The kit's error record; carried as the payload of the error MakeError returns.
struct HTTPDNSError {
  std::string Op;
  std::string Domain;  // may be empty
};

// "httpdns <op> <domain>: <cause>" (or "httpdns <op>: <cause>"); the cause stays in the chain.
base::Error MakeError(std::string op, std::string domain, const base::Error& cause);
// The record when err itself (not a cause inside it) is a kit error.
const HTTPDNSError* AsHTTPDNSError(const base::Error& err);

// RFC 1123 host name (labels of letters, digits and inner hyphens, at most 253 characters).
bool IsValidHostName(std::string_view name);
// An IPv4 or IPv6 literal (no brackets).
bool IsIPLiteral(std::string_view text);
// An IP literal, optionally with a port ("1.2.3.4:80", "[::1]:80").
bool IsValidServiceAddress(std::string_view text);

}  // namespace kemor::httpdns
