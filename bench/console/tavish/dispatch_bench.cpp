// 10,000 framed chat/answer pushes (and the chat/finish that renders them) through the console driver's
// receive loop and dispatch into the result collector, beside its floor: the same frames read and
// decoded from a socket pair with no dispatch and no replies.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "console/output/output.h"
#include "console/tavish/messages.h"
#include "console/tavish/tavish_tool.h"
#include "console/tavish/unix_socket_connection.h"
#include "global/global.h"

namespace kemor::console::tavish {
namespace {

namespace fs = std::filesystem;
constexpr int kPushes = 10000;

std::string Frame(const std::string& body) { return fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body); }

// The pushes of one round for request `id`: kPushes answers, then its finish.
std::string Round(const std::string& id, bool withFinish) {
  std::string out;
  for (int i = 0; i < kPushes; ++i) {
    out += Frame(fmt::format(R"({{"jsonrpc":"2.0","method":"chat/answer","id":{},"params":{{"requestId":"{}","text":"piece {} of the answer "}}}})",
                             i + 1, id, i));
  }
  if (withFinish) {
    out += Frame(fmt::format(R"({{"jsonrpc":"2.0","method":"chat/finish","id":{},"params":{{"requestId":"{}","statusCode":200}}}})",
                             kPushes + 1, id));
  }
  return out;
}

void WriteAllFd(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void BM_ReceiveLoopChatAnswers(benchmark::State& state) {
  char tmpl[] = "/tmp/kdbXXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  global::WorkDir = (dir / "kemorcli").string();
  fs::create_directories(global::WorkDir);
  // the engine side: one listener, the console's connection, and a drain of what the console writes
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, SocketPath().c_str());
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(listener, 4);
  std::atomic<int> engineFd{-1};
  std::thread acceptor([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    engineFd = fd;
    char buf[65536];
    while (::read(fd, buf, sizeof(buf)) > 0) {
    }
  });

  std::mutex mu;
  std::condition_variable cv;
  int rendered = 0;
  output::SetStdoutWriter([&](std::string_view s) {
    if (s.starts_with("=== Analysis Results for Request:")) {
      std::lock_guard lock(mu);
      ++rendered;
      cv.notify_all();
    }
  });
  SetLoginFunc([](TavishTool&, bool) { return base::Ok(); });
  auto tool = TavishTool::NewTavishToolWithOptions({});
  if (auto st = tool->startTavishExInternal(true); !st) {
    state.SkipWithError(st.error().String().c_str());
    return;
  }
  while (engineFd.load() < 0) std::this_thread::yield();
  const std::string round = Round("bench", true);
  int want = 0;
  for (auto _ : state) {
    WriteAllFd(engineFd, round);
    ++want;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return rendered >= want; });
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * (kPushes + 1), benchmark::Counter::kIsRate);
  tool->Shutdown();
  tool->WaitIdle(std::chrono::seconds(10));
  ::shutdown(engineFd, SHUT_RDWR);
  acceptor.join();
  ::close(engineFd);
  ::close(listener);
  SetLoginFunc(nullptr);
  output::SetStdoutWriter(nullptr);
  global::WorkDir.clear();
  fs::remove_all(dir);
}
BENCHMARK(BM_ReceiveLoopChatAnswers)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: the same frames read and decoded on a socket pair; nothing dispatched, nothing answered.
void BM_ReadAndDecodeFloor(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  UnixSocketConnection conn(fds[0]);
  const std::string round = Round("bench", false);
  for (auto _ : state) {
    std::thread writer([&] { WriteAllFd(fds[1], round); });
    for (int i = 0; i < kPushes; ++i) {
      auto body = conn.ReadMessage();
      EngineMessage m;
      ChatAnswerParams p;
      if (!body || !DecodeMessage(*body, m) || !DecodeParams(m, p)) {
        state.SkipWithError("read failed");
        break;
      }
      benchmark::DoNotOptimize(p);
    }
    writer.join();
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPushes, benchmark::Counter::kIsRate);
  conn.Close();
  ::close(fds[1]);
}
BENCHMARK(BM_ReadAndDecodeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemor::console::tavish
