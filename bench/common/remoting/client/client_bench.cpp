#include <benchmark/benchmark.h>

#include "common/remoting/client/client_manager.h"
#include "common/remoting/client/test_servers.h"

namespace {
using namespace kemor::common::remoting::client;

void BM_GetThroughClientManager(benchmark::State& state) {
  kemor::testing_servers::HttpServer server;
  auto manager = NewClientManager();
  manager->RegisterAndCreateClient("default", std::chrono::seconds(5), 5);
  Request req;
  req.url = server.url("/ping");
  for (auto _ : state) {
    auto r = manager->MustGetClient("default")->Do(kemor::base::Background(), req);
    if (!r || r->status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetThroughClientManager)->UseRealTime();

void BM_MustGetClient(benchmark::State& state) {
  auto manager = NewClientManager();
  for (const char* n : {"chat", "completion", "default", "upload_file", "wiki"}) manager->RegisterAndCreateClient(n, std::chrono::seconds(5), 5);
  for (auto _ : state) benchmark::DoNotOptimize(manager->MustGetClient("default"));
}
BENCHMARK(BM_MustGetClient);

}  // namespace
