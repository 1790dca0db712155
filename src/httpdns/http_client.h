#pragma once
// The kit's HTTP client: plain GETs over pooled curl handles, direct (no proxy). Over HTTPS every
// connection presents a fixed TLS server name and verifies the certificate against it, whatever
// address the URL names.

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::httpdns {

struct HttpAnswer {
  int status = 0;
  std::string status_text;  // the reason phrase ("Service Unavailable")
  std::string body;
};

class HttpClient {
 public:
  struct Options {
    base::Duration timeout = std::chrono::seconds(5);  // each request
    std::string tls_server_name;                        // empty: the URL's host
    std::string ca_file;                                // empty: the system's roots
    size_t max_idle = 100;
    size_t max_idle_per_host = 10;
    base::Duration idle_timeout = std::chrono::seconds(90);
    base::Duration tls_handshake_timeout = std::chrono::seconds(10);
  };
  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET; an error when it cannot be made or sent, or gets no answer.
  base::Result<HttpAnswer> Get(const base::Context& ctx, const std::string& url);
  // Fails when url cannot be made into a request (what a send would refuse first).
  static base::Status CheckURL(const std::string& url);

 private:
  struct Pool;
  Options options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace kemor::httpdns
