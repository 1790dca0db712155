#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/logging/logging.h"
#include "support/test_util.h"

namespace {
namespace logging = kemor::common::logging;
namespace fs = std::filesystem;

// One folder for the run, removed with the log files (tens of MB) when the program ends.
const fs::path& BenchDir() {
  static const kemor::testing::TempDir dir("kemor-log-bench");
  return dir.Path();
}

void BM_LineToRotatingFile(benchmark::State& state) {
  logging::Config c;
  c.Output = "file";
  c.Filename = (BenchDir() / "kemor.log").string();
  c.EnableCaller = state.range(0) != 0;
  c.EnableEncrypt = state.range(1) != 0;
  auto log = logging::NewLogger({c}).Named("|bench|").With({logging::Str("ws", "/home/dev/project")});
  int64_t i = 0;
  for (auto _ : state) log.Infof("indexed {} files in {} ms", ++i, 42);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineToRotatingFile)->ArgNames({"caller", "encrypt"})->Args({1, 0})->Args({0, 0})->Args({1, 1})->Threads(1)->Threads(4);

void BM_DisabledLevel(benchmark::State& state) {
  logging::Config c;
  c.Output = "file";
  c.Filename = (BenchDir() / "disabled.log").string();
  c.Level = 2;
  auto log = logging::NewLogger({c});
  for (auto _ : state) log.Debugf("never {}", 1);
}
BENCHMARK(BM_DisabledLevel);

}  // namespace
