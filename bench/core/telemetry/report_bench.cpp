#include <benchmark/benchmark.h>

#include "base/memory.h"
#include "common/remoting/client/test_servers.h"
#include "core/telemetry/reporter.h"

namespace {
namespace telemetry = kemor::core::telemetry;
using kemor::common::remoting::client::Client;
using kemor::common::remoting::client::CurlTransport;
using kemor::common::remoting::client::Request;
using kemor::common::remoting::client::TransportSettings;

// The allocator as the engine sets it at start.
[[maybe_unused]] const bool kTuned = (kemor::base::TuneAllocator(), true);

std::shared_ptr<telemetry::LogReporter> g_reporter;
kemor::testing_servers::HttpServer* g_server = nullptr;

void Setup(const benchmark::State&) {
  g_server = new kemor::testing_servers::HttpServer();
  telemetry::LogReporter::Options o;
  o.client = std::make_shared<Client>(std::chrono::seconds(5), std::make_shared<CurlTransport>(TransportSettings{}));
  o.build = [](const std::string& method, const std::string& path, const std::string& body) -> kemor::base::Result<Request> {
    Request r;
    r.method = method;
    r.url = g_server->url(path);
    r.body = body;
    return r;
  };
  o.max_queue = 1 << 20;
  g_reporter = telemetry::InstallReporter(std::move(o));
}

void Teardown(const benchmark::State&) {
  telemetry::ResetReporterForTest();
  g_reporter.reset();
  delete g_server;
}

// Report from many threads while a flusher posts the queue to the loopback server.
void BM_Report(benchmark::State& state) {
  std::unique_ptr<std::thread> flusher;
  std::atomic<bool> stop{false};
  if (state.thread_index() == 0) {
    flusher = std::make_unique<std::thread>([&] {
      while (!stop) {
        g_reporter->summitAsyncReport();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  for (auto _ : state) {
    telemetry::Report("bench_event", "rid", {{"k", "v"}, {"ide_type", "vscode"}});
  }
  state.SetItemsProcessed(state.iterations());
  if (flusher) {
    stop = true;
    flusher->join();
  }
}
BENCHMARK(BM_Report)->Threads(1)->Threads(8)->Setup(Setup)->Teardown(Teardown)->UseRealTime();

}  // namespace
