// Typed flag reads on a hot path, from 8 threads, with and without an environment override.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/experiment/experimental_center.h"

namespace {
using kemor::core::experiment::ExperimentalCenter;

ExperimentalCenter& Center() {
  static ExperimentalCenter* c = [] {
    auto* center = new ExperimentalCenter();
    std::map<std::string, std::string> flat;
    for (int i = 0; i < 200; ++i) flat["client.flag." + std::to_string(i)] = std::to_string(i);
    flat["client.codebase.graph.max.file.count"] = "5000";
    center->UpdateAll(flat);
    setenv("TAVISH_CLIENT_WIKI_MAX_PAGES", "77", 1);
    unsetenv("TAVISH_CLIENT_CODEBASE_GRAPH_MAX_FILE_COUNT");
    return center;
  }();
  return *c;
}

void BM_IntFlagStored(benchmark::State& state) {
  auto& c = Center();
  for (auto _ : state) benchmark::DoNotOptimize(c.GetIntConfigValue("codebase.graph.max.file.count", "client", 1));
}
BENCHMARK(BM_IntFlagStored)->Threads(8)->UseRealTime();

void BM_IntFlagWithEnvNotSet(benchmark::State& state) {
  auto& c = Center();
  for (auto _ : state) benchmark::DoNotOptimize(c.GetIntConfigWithEnv("codebase.graph.max.file.count", "client", 1));
}
BENCHMARK(BM_IntFlagWithEnvNotSet)->Threads(8)->UseRealTime();

void BM_IntFlagWithEnvOverride(benchmark::State& state) {
  auto& c = Center();
  for (auto _ : state) benchmark::DoNotOptimize(c.GetIntConfigWithEnv("wiki.max.pages", "client", 1));
}
BENCHMARK(BM_IntFlagWithEnvOverride)->Threads(8)->UseRealTime();

}  // namespace
