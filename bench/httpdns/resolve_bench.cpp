// The kit's Resolve answered from its memory cache, beside a bare map look-up of the same key.

#include <benchmark/benchmark.h>

#include <map>

#include "httpdns/client.h"
#include "support/fake_httpdns_service.h"

namespace {

void BM_KitResolveCacheHit(benchmark::State& state) {
  kemor::testing::FakeHttpDnsService fake({"acc", "", 1, false});
  if (!fake.Start()) {
    state.SkipWithError("fake service did not start");
    return;
  }
  fake.SetAnswer("api.test", {{"192.0.2.1", "192.0.2.2"}, {}, 86400});
  kemor::httpdns::Config c;
  c.AccountID = "acc";
  c.BootstrapIPs = fake.Addresses();
  c.EnableMemoryCache = true;
  auto client = kemor::httpdns::NewClient(c);
  if (!client || !(*client)->Resolve(kemor::base::Background(), "api.test")) {
    state.SkipWithError("first resolution failed");
    return;
  }
  for (auto _ : state) {
    auto r = (*client)->Resolve(kemor::base::Background(), "api.test", {kemor::httpdns::WithIPv4Only()});
    benchmark::DoNotOptimize(r);
  }
  (*client)->Close();
}
BENCHMARK(BM_KitResolveCacheHit);

void BM_MapLookupFloor(benchmark::State& state) {
  std::map<std::string, std::vector<std::string>> m{{"api.test", {"192.0.2.1", "192.0.2.2"}}};
  std::string key = "api.test";
  for (auto _ : state) {
    auto it = m.find(key);
    std::vector<std::string> copy = it->second;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_MapLookupFloor);

}  // namespace
