// The dialer's and the fallback layer's questions on a cached domain, from 8 threads: cache reads only.
// The anchor is the system resolver's getaddrinfo of a name from /etc/hosts.

#include <benchmark/benchmark.h>
#include <netdb.h>

#include "common/remoting/dns/httpdns/client.h"

namespace {

namespace hd = kemor::common::remoting::dns::httpdns;

std::shared_ptr<hd::Client> CachedClient() {
  static std::shared_ptr<hd::Client> client = [] {
    hd::Config c;
    c.AccountID = "bench";
    c.BootstrapIPs = {"192.0.2.1"};
    c.HealthCheckInterval = std::chrono::hours(1);
    auto made = hd::NewClient(&c);
    if (!made) std::abort();
    hd::ResolveResult e;
    e.Domain = "svc.test";
    e.IPv4List = {"192.0.2.10", "192.0.2.11"};
    e.BestIP = "192.0.2.10";
    e.TTL = std::chrono::hours(24);
    e.Healthy = true;
    e.ResolvedAt = e.LastResolveReq = kemor::base::Now();
    (*made)->GetCache().Set("svc.test", e);
    return *made;
  }();
  return client;
}

void BM_LookupHostCached(benchmark::State& state) {
  auto resolver = CachedClient()->GetResolver();
  for (auto _ : state) {
    auto ips = resolver->LookupHost(kemor::base::Background(), "svc.test");
    benchmark::DoNotOptimize(ips);
  }
}
BENCHMARK(BM_LookupHostCached)->Threads(8)->UseRealTime();

void BM_HasAvailableIPCached(benchmark::State& state) {
  auto client = CachedClient();
  for (auto _ : state) benchmark::DoNotOptimize(client->HasAvailableIP("svc.test"));
}
BENCHMARK(BM_HasAvailableIPCached)->Threads(8)->UseRealTime();

void BM_GetaddrinfoEtcHosts(benchmark::State& state) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  for (auto _ : state) {
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo("localhost", "443", &hints, &res);
    if (rc == 0) ::freeaddrinfo(res);
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_GetaddrinfoEtcHosts)->Threads(8)->UseRealTime();

}  // namespace
