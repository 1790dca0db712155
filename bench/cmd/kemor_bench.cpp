// The kemor program end to end: time from start to the first answered ping, ping round trips over the
// unix socket with 1 and 16 clients (median and p99), and resident memory of an idle engine.
// Run from the build folder (bench/kemor_engine_bench) or set KEMOR_BIN.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "core/transport/peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kemor::core::transport::testing::Peer;
namespace fs = std::filesystem;

std::string Binary() {
  const char* b = std::getenv("KEMOR_BIN");
  if (b) return b;
  for (const char* c : {"bin/kemor", "../bin/kemor"}) {
    if (fs::exists(c)) return fs::absolute(c).string();
  }
  return "bin/kemor";
}

struct Engine {
  fs::path work;
  std::unique_ptr<kemor::base::Process> proc;

  explicit Engine(const std::string& tag) {
    work = fs::temp_directory_path() / ("kbench-" + std::to_string(::getpid()) + "-" + tag);
    fs::remove_all(work);
    kemor::base::ProcessOptions opts;
    opts.argv = {Binary(), "start", "--workDir", work.string()};
    proc = std::move(*kemor::base::Process::Start(kemor::base::Background(), opts));
  }
  ~Engine() {
    ::kill(proc->Pid(), SIGTERM);
    auto [ctx, cancel] = kemor::base::WithTimeout(kemor::base::Background(), 10s);
    (void)proc->Wait(ctx);
    cancel();
    fs::remove_all(work);
  }
  std::string Socket() const { return (work / "kemor.sock").string(); }
  // Connects as soon as the socket accepts; nullptr after 10 s.
  std::unique_ptr<Peer> Connect() const {
    auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
      if (auto p = Peer::Dial(Socket())) return std::unique_ptr<Peer>(*p);
      std::this_thread::sleep_for(200us);
    }
    return nullptr;
  }
};

bool Ping(Peer& peer, int id) {
  peer.Send(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}.dump());
  auto r = peer.RecvBody(5000ms);
  return r.has_value();
}

void Percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_StartToFirstPing(benchmark::State& state) {
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    auto begin = Clock::now();
    Engine e("start" + std::to_string(n++));
    auto peer = e.Connect();
    if (!peer || !Ping(*peer, 1)) {
      state.SkipWithError("no answer");
      return;
    }
    double took = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    ms.push_back(took);
    state.SetIterationTime(took / 1000);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_StartToFirstPing)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_PingRoundTrip(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  Engine e("rt" + std::to_string(clients));
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < clients; ++i) peers.push_back(e.Connect());
  for (auto& p : peers) Ping(*p, 0);  // warm up
  std::vector<double> all;
  for (auto _ : state) {
    const int perClient = 2000;
    std::vector<std::vector<double>> lat(clients);
    std::vector<std::thread> threads;
    auto begin = Clock::now();
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        lat[c].reserve(perClient);
        for (int i = 0; i < perClient; ++i) {
          auto t0 = Clock::now();
          if (!Ping(*peers[c], i + 1)) return;
          lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
    }
    for (auto& t : threads) t.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    state.SetItemsProcessed(state.items_processed() + static_cast<int64_t>(clients) * perClient);
  }
  Percentiles(state, all);
}
BENCHMARK(BM_PingRoundTrip)->Arg(1)->Arg(16)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_IdleResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    Engine e("rss");
    auto peer = e.Connect();
    if (!peer || !Ping(*peer, 1)) {
      state.SkipWithError("no answer");
      return;
    }
    peer.reset();
    std::this_thread::sleep_for(500ms);
    std::ifstream status("/proc/" + std::to_string(e.proc->Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) state.counters["idle_rss_MB"] = std::stod(line.substr(6)) / 1024.0;
    }
  }
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
