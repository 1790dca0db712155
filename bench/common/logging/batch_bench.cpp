// The two debug lines an answered request logs, into the engine's two files (plain, and encoded with the
// caller), beside the same lines written with one system call per line and per file (how the files were
// written before batching), and beside the floor of formatting them into memory alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "common/logging/batch_writer.h"
#include "common/logging/logging.h"
#include "common/logging/rotating_file.h"
#include "encrypt/encrypt.h"

namespace {
namespace klog = kemor::common::logging;
namespace fs = std::filesystem;

struct BatchBenchDir {
  fs::path path = fs::temp_directory_path() / ("kemor-batch-bench-" + std::to_string(::getpid()));
  BatchBenchDir() { fs::create_directories(path); }
  ~BatchBenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void BM_RequestLogLines_Engine(benchmark::State& state) {
  BatchBenchDir dir;
  {
    klog::Config plain{"file", (dir.path / "kemor.log").string(), false, true, -1, nullptr};
    klog::Config diagnosis{"file", (dir.path / "diagnosis.bin").string(), true, true, -1, nullptr};
    auto log = klog::NewLogger({plain, diagnosis}).Named("|Inbound|");
    int64_t i = 0;
    for (auto _ : state) {
      log.Debugf("Call begin >> {}, client: {} ({})", "ping", static_cast<const void*>(&i), "ipc");
      log.Debugf("Call finish << {}, RT: {}us", "ping", ++i % 100);
    }
    klog::FlushLogFiles();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestLogLines_Engine)->Threads(1)->Threads(8)->UseRealTime();

// Before batching: each line written to each file at once.
void BM_RequestLogLines_WritePerLine(benchmark::State& state) {
  BatchBenchDir dir;
  {
    klog::RotatingFile plain((dir.path / "kemor.log").string());
    klog::RotatingFile diagnosis((dir.path / "diagnosis.bin").string());
    const std::string begin = "2026-01-01T00:00:00.000Z\tDEBUG\t|Inbound|\thandler/rpc.cpp:215\tCall begin >> ping, client: 0x55d0c0ffee00 (ipc)\n";
    const std::string finish = "2026-01-01T00:00:00.000Z\tDEBUG\t|Inbound|\thandler/rpc.cpp:220\tCall finish << ping, RT: 12us\n";
    const std::string encBegin = kemor::encrypt::CustomEncryptV1(begin) + "\n";
    const std::string encFinish = kemor::encrypt::CustomEncryptV1(finish) + "\n";
    for (auto _ : state) {
      (void)plain.Write(begin);
      (void)diagnosis.Write(encBegin);
      (void)plain.Write(finish);
      (void)diagnosis.Write(encFinish);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestLogLines_WritePerLine)->UseRealTime();

// Floor: the same lines formatted and encoded into memory, no file.
void BM_RequestLogLines_FormatOnlyFloor(benchmark::State& state) {
  int64_t i = 0;
  std::string sink;
  for (auto _ : state) {
    std::string a = fmt::format("2026-01-01T00:00:00.000Z\tDEBUG\t|Inbound|\thandler/rpc.cpp:215\tCall begin >> {}, client: {} ({})\n",
                                "ping", static_cast<const void*>(&i), "ipc");
    std::string b = fmt::format("2026-01-01T00:00:00.000Z\tDEBUG\t|Inbound|\thandler/rpc.cpp:220\tCall finish << {}, RT: {}us\n",
                                "ping", ++i % 100);
    sink = kemor::encrypt::CustomEncryptV1(a) + kemor::encrypt::CustomEncryptV1(b) + a + b;
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestLogLines_FormatOnlyFloor);

}  // namespace
