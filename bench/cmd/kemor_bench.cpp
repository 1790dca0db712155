// The kemor program end to end: time from start to the first answered ping, ping round trips over the
// unix socket with 1 and 16 clients (median and p99) on a settled engine, and with 1 client while its
// deferred modules still start, and resident memory of an idle engine; each beside
// its floor, a minimal epoll unix-socket server answering the same framed requests (in this process for
// round trips, as a started process for start to first ping).
// The engine is <build>/bin/kemor found from this program's own place (<build>/bench), or KEMOR_BIN.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "core/transport/peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kemor::core::transport::testing::Peer;
namespace fs = std::filesystem;

// The engine binary, or a plain message and exit status 2 when it is missing.
const std::string& Binary() {
  static const std::string path = [] {
    if (const char* b = std::getenv("KEMOR_BIN")) {
      if (fs::exists(b)) return std::string(b);
      std::fprintf(stderr, "kemor_engine_bench: KEMOR_BIN=%s does not exist\n", b);
      std::exit(2);
    }
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    fs::path candidate = ec ? fs::path("bin/kemor") : self.parent_path().parent_path() / "bin" / "kemor";
    if (!fs::exists(candidate)) {
      std::fprintf(stderr, "kemor_engine_bench: the engine binary is missing: %s (build the kemor target, or set KEMOR_BIN)\n",
                   candidate.c_str());
      std::exit(2);
    }
    return candidate.string();
  }();
  return path;
}

// ---- the floor: a minimal epoll unix-socket server answering framed requests -------------------------

// Serves the listening socket on one thread, for good: each request body gets
// {"jsonrpc":"2.0","id":<its id>,"result":{"success":true}}.
[[noreturn]] void ServeMinimal(int listenFd) {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listenFd;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listenFd, &ev);
  std::map<int, std::string> in;
  epoll_event events[64];
  char buf[64 * 1024];
  for (;;) {
    int n = ::epoll_wait(ep, events, 64, -1);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listenFd) {
        int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        epoll_event cev{};
        cev.events = EPOLLIN;
        cev.data.fd = c;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        in[c];
        continue;
      }
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) {
        ::close(fd);
        in.erase(fd);
        continue;
      }
      std::string& b = in[fd];
      b.append(buf, static_cast<size_t>(got));
      std::string out;
      for (;;) {
        size_t hdr = b.find("\r\n\r\n");
        if (hdr == std::string::npos) break;
        size_t len = std::strtoul(b.c_str() + b.find("Content-Length: ") + 16, nullptr, 10);
        if (b.size() < hdr + 4 + len) break;
        std::string_view body(b.data() + hdr + 4, len);
        std::string id = "null";
        if (size_t k = body.find("\"id\":"); k != std::string_view::npos) {
          size_t e = body.find_first_of(",}", k + 5);
          id = std::string(body.substr(k + 5, e - k - 5));
        }
        std::string reply = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"success":true}})";
        out += "Content-Length: " + std::to_string(reply.size()) + "\r\n\r\n" + reply;
        b.erase(0, hdr + 4 + len);
      }
      if (!out.empty()) (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }
}

int ListenUnix(const std::string& path) {
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Started as "<this program>" with KEMOR_BENCH_MINIMAL_SERVER=<socket path>: serves until killed, before
// the benchmark library runs.
const bool kServedMinimal = [] {
  const char* path = std::getenv("KEMOR_BENCH_MINIMAL_SERVER");
  if (path == nullptr) return false;
  int fd = ListenUnix(path);
  if (fd < 0) std::_Exit(3);
  ServeMinimal(fd);
}();

enum class Server { Kemor, Minimal };

struct Engine {
  fs::path work;
  std::unique_ptr<kemor::base::Process> proc;

  // The engine (or the minimal server, as a process of its own) on work/kemor.sock.
  explicit Engine(const std::string& tag, Server server = Server::Kemor) {
    work = fs::temp_directory_path() / ("kbench-" + std::to_string(::getpid()) + "-" + tag);
    fs::remove_all(work);
    kemor::base::ProcessOptions opts;
    if (server == Server::Kemor) {
      opts.argv = {Binary(), "start", "--workDir", work.string()};
    } else {
      fs::create_directories(work);
      opts.argv = {fs::read_symlink("/proc/self/exe").string()};
      opts.extra_env = {"KEMOR_BENCH_MINIMAL_SERVER=" + Socket()};
    }
    auto p = kemor::base::Process::Start(kemor::base::Background(), opts);
    if (!p) {
      std::fprintf(stderr, "kemor_engine_bench: cannot start %s: %s\n", opts.argv[0].c_str(), p.error().String().c_str());
      std::exit(2);
    }
    proc = std::move(*p);
  }
  ~Engine() {
    ::kill(proc->Pid(), SIGTERM);
    auto [ctx, cancel] = kemor::base::WithTimeout(kemor::base::Background(), 10s);
    (void)proc->Wait(ctx);
    cancel();
    fs::remove_all(work);
  }
  std::string Socket() const { return (work / "kemor.sock").string(); }
  // Waits until the process has settled: its deferred start-up done, at most one clock tick of CPU in a
  // 200 ms window. False after 10 s.
  bool WaitSettled() const {
    const auto cpu = [pid = proc->Pid()]() -> long {
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t close = text.rfind(')');
      if (close == std::string::npos) return -1;
      std::istringstream rest(text.substr(close + 2));
      std::string field;
      long utime = 0, stime = 0;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
      }
      return utime + stime;
    };
    const auto end = Clock::now() + 10s;
    long before = cpu();
    while (Clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      const long now = cpu();
      if (before >= 0 && now >= 0 && now - before <= 1) return true;
      before = now;
    }
    return false;
  }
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

void BM_StartToFirstPing(benchmark::State& state, Server server) {
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    auto begin = Clock::now();
    Engine e("start" + std::to_string(n++), server);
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
BENCHMARK_CAPTURE(BM_StartToFirstPing, kemor, Server::Kemor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToFirstPing, minimal_server_floor, Server::Minimal)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// range(0) clients; range(1) 1 to measure a settled server, 0 to start as soon as it answers.
void BM_PingRoundTrip(benchmark::State& state, Server server) {
  const int clients = static_cast<int>(state.range(0));
  const bool settle = state.range(1) != 0;
  Engine e("rt" + std::to_string(clients) + (server == Server::Minimal ? "m" : "") + (settle ? "s" : ""), server);
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < clients; ++i) {
    peers.push_back(e.Connect());
    if (!peers.back()) {
      state.SkipWithError("cannot connect");
      return;
    }
  }
  for (auto& p : peers) Ping(*p, 0);  // warm up
  if (settle && !e.WaitSettled()) {
    state.SkipWithError("the server did not settle in 10 s");
    return;
  }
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
BENCHMARK_CAPTURE(BM_PingRoundTrip, kemor, Server::Kemor)
    ->ArgNames({"clients", "settled"})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({1, 0})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PingRoundTrip, minimal_server_floor, Server::Minimal)
    ->ArgNames({"clients", "settled"})
    ->Args({1, 1})
    ->Args({16, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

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
