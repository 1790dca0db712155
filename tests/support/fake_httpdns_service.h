#pragma once
// A loopback HTTP DNS service on TestHttpServer: "/{account}/ss" lists the service addresses, "d" and
// "sign_d" answer one name, "resolve" and "sign_resolve" several; signed requests are checked against
// the secret. Answers, a failing status, a delay and empty answers are scripted by the test. Several
// servers share one script, so that a client can move from one service address to the next.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace kemor::testing {

class FakeHttpDnsService {
 public:
  struct Options {
    std::string account = "acc";
    std::string secret;  // empty: only unsigned paths are served
    int servers = 1;
    bool tls = false;
  };
  struct Answer {
    std::vector<std::string> ips;
    std::vector<std::string> ipv6;
    int64_t ttl = 60;
  };

  explicit FakeHttpDnsService(Options o);
  ~FakeHttpDnsService();
  base::Status Start();
  void Stop();

  // "127.0.0.1:<port>" of every server, in order.
  std::vector<std::string> Addresses() const;
  TestHttpServer& Server(size_t i) { return *servers_.at(i); }

  // What resolution answers for host (unknown hosts get an answer without addresses).
  void SetAnswer(const std::string& host, Answer a);
  // What "/ss" lists (default: Addresses()); status other than 200 makes "/ss" fail.
  void SetServiceIPs(std::vector<std::string> ips);
  void SetServiceIPStatus(int status);
  // Every resolution request answers this status (0: normal answers).
  void SetResolveStatus(int status);
  void SetResolveDelay(std::chrono::milliseconds d);
  // Resolution answers wait until the gate opens (null: no wait).
  void SetResolveGate(std::shared_ptr<Gate> gate);
  // Resolution requests answer this body as it is (empty: the scripted answers).
  void SetRawResolveBody(std::string body);

  // Resolution requests (not "/ss") of all servers, in arrival order per server, servers in order.
  std::vector<RecordedRequest> ResolveRequests() const;
  // Resolution requests per server.
  std::vector<size_t> ResolveCountPerServer() const;
  size_t ServiceIPRequests() const;
  // Signed requests whose signature or expiry did not check out.
  size_t BadSignatures() const;
  // Waits until at least n resolution requests arrived in all.
  bool WaitForResolves(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  HttpReply Handle(const RecordedRequest& r);

  Options options_;
  std::vector<std::unique_ptr<TestHttpServer>> servers_;
  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> service_ips_;
  bool service_ips_set_ = false;
  int ss_status_ = 200;
  int resolve_status_ = 0;
  std::chrono::milliseconds delay_{0};
  std::shared_ptr<Gate> gate_;
  std::string raw_body_;
  size_t bad_signatures_ = 0;
};

}  // namespace kemor::testing
