#pragma once
// HTTP requests over libcurl: a transport (connection pool, proxy, custom dialer, TLS settings) and a
// client (a transport plus a whole-exchange time-out). A client's transport can be swapped while
// requests run; requests under way finish on the transport they started with.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "common/remoting/dns/dns.h"

namespace kemor::common::remoting::client {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the answer body is handed over in chunks instead of kept; false stops the transfer.
  std::function<bool(std::string_view)> on_body;
  // When set, called once with the answer's status and headers before the first body byte goes to
  // on_body (not at all for an answer without body); false stops the transfer.
  std::function<bool(int status, const std::vector<std::pair<std::string, std::string>>& headers)> on_head;
  // When set, the connection goes to this address (on the URL's port) while the Host header, the TLS
  // server name and the certificate check keep the URL's host.
  std::string connect_ip;

  // Replaces every value of the header (case-insensitive name).
  void SetHeader(std::string_view name, std::string value);
  std::optional<std::string> Header(std::string_view name) const;
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> Header(std::string_view name) const;
};

// Connection settings shared by all clients (DefaultTransportConfig).
struct TransportConfig {
  int MaxConnsPerHost = 5;
  int MaxIdleConns = 15;
  int MaxIdleConnsPerHost = 3;
  base::Duration IdleConnTimeout = std::chrono::seconds(55);
  base::Duration TLSHandshakeTimeout = std::chrono::seconds(10);
  base::Duration ExpectContinueTimeout = std::chrono::seconds(2);
  bool DisableCompression = true;
  bool InsecureSkipVerify = false;
  bool ForceAttemptHTTP2 = true;
  // Trust roots (PEM file) for server certificates; empty: the system's.
  std::string CAFile;
};
TransportConfig DefaultTransportConfig();

// Sends one request and reads the answer.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // timeout: limit of the whole exchange; zero or less means none.
  virtual base::Result<Response> RoundTrip(const base::Context& ctx, const Request& req, base::Duration timeout) = 0;
};

// Everything a transport is built from.
struct TransportSettings {
  int max_conns_per_host = 5;
  TransportConfig config;
  // "http://", "https://", "socks5://" or "socks5h://" URL; empty: direct connections.
  std::string proxy_url;
  // Follow the process's proxy environment variables instead of proxy_url.
  bool env_proxy = false;
  // Dials connections itself (resolving names its own way); empty: the system resolver.
  dns::DialContextFunc dial;
};

class CurlTransport final : public RoundTripper {
 public:
  explicit CurlTransport(TransportSettings settings);
  ~CurlTransport() override;
  base::Result<Response> RoundTrip(const base::Context& ctx, const Request& req, base::Duration timeout) override;
  const TransportSettings& settings() const { return settings_; }
  // Idle pooled connections (for tests and diagnostics).
  size_t IdleCount();

 private:
  struct Pool;
  TransportSettings settings_;
  std::unique_ptr<Pool> pool_;
};

// The HTTP layer's default transport: direct, or through the proxy named by the environment.
std::shared_ptr<RoundTripper> DefaultTransport();

class Client {
 public:
  Client(base::Duration timeout, std::shared_ptr<RoundTripper> transport)
      : timeout_(timeout), transport_(std::move(transport)) {}
  base::Duration Timeout() const { return timeout_; }
  // The transport (the default transport when the client has none of its own).
  std::shared_ptr<RoundTripper> Transport() const;
  // The client's own transport, or null.
  std::shared_ptr<RoundTripper> OwnTransport() const;
  void SetTransport(std::shared_ptr<RoundTripper> t);

  base::Result<Response> Do(const base::Context& ctx, const Request& req) const;

 private:
  const base::Duration timeout_;
  mutable std::mutex mu_;
  std::shared_ptr<RoundTripper> transport_;
};

}  // namespace kemor::common::remoting::client
