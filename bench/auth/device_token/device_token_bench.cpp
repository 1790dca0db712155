// fetchToken with the cache allowed, from 8 threads, while a machine-info child is running (the
// callers never wait for it), beside its floor: a shared-lock read of a cached pair.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <fstream>
#include <shared_mutex>
#include <thread>

#include "auth/device_token/device_token.h"
#include "base/clock.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace {

namespace dt = kemor::auth::device_token;

struct BusyRunner {
  kemor::testing::TempDir dir{"kdtbench"};
  kemor::testing::TestHttpServer region;
  BusyRunner() {
    (void)region.Start();
    region.Route("GET", "/algo/api/v2/service/region/endpoints",
                 kemor::testing::HttpReply::Json({{"inferNodes", {"infer-api1.example"}}}));
    std::string script = dir.File("slow.sh");
    std::ofstream(script) << "#!/bin/sh\nsleep 30\n";
    ::chmod(script.c_str(), 0700);
    dt::ResetForTest();
    dt::SetRunnerSettings({script, region.BaseUrl(), std::chrono::seconds(60)});
    // a stale cache: the first caller starts the slow child in the background, the others find it busy
    dt::refreshCache("cached-token", "linux");
    kemor::base::SetClock(std::make_shared<kemor::base::FakeClock>(kemor::base::Now() + std::chrono::minutes(10)));
    (void)dt::fetchToken(true);
  }
};

void BM_FetchTokenCachedWhileRunnerBusy(benchmark::State& state) {
  static BusyRunner* busy = nullptr;
  if (state.thread_index() == 0 && busy == nullptr) {
    busy = new BusyRunner();
  }
  for (auto _ : state) {
    auto pair = dt::fetchToken(true);
    benchmark::DoNotOptimize(pair);
  }
}

std::shared_mutex g_floorMu;
std::pair<std::string, std::string> g_floorPair{"cached-token", "linux"};

void BM_FloorSharedLockCopy(benchmark::State& state) {
  for (auto _ : state) {
    std::pair<std::string, std::string> copy;
    {
      std::shared_lock lock(g_floorMu);
      copy = g_floorPair;
    }
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_FetchTokenCachedWhileRunnerBusy)->Threads(8)->UseRealTime();
BENCHMARK(BM_FloorSharedLockCopy)->Threads(8)->UseRealTime();

}  // namespace
