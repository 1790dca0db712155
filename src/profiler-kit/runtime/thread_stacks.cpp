// The task-stack profile: each thread is asked in turn for its stack by a real-time signal.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "profiler-kit/pprof/profile.h"
#include "profiler-kit/runtime/profile_builder.h"
#include "profiler-kit/runtime/runtime.h"
#include "profiler-kit/runtime/unwind.h"

namespace kemor::profiler_kit::runtime {
namespace {

// g_dumpState: 0 idle, a thread id (that thread is asked), -1 the thread is writing, -2 written.
std::atomic<int64_t> g_dumpState{0};
int g_dumpDepth = 0;
uintptr_t g_dumpPcs[detail::kMaxFrames];

int DumpSignal() { return SIGRTMIN + 4; }

void OnDump(int, siginfo_t*, void* uc) {
  const int savedErrno = errno;
  int64_t expected = static_cast<int64_t>(::syscall(SYS_gettid));
  if (g_dumpState.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) {
    g_dumpDepth = detail::CaptureStack(uc, g_dumpPcs, detail::kMaxFrames);
    g_dumpState.store(-2, std::memory_order_release);
  }
  errno = savedErrno;
}

std::vector<pid_t> ThreadIds() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  ::closedir(d);
  return out;
}

// Asks one thread for its stack; false when it did not answer in time (its signal blocked, or gone).
bool AskThread(pid_t tid, std::vector<uintptr_t>& stack) {
  g_dumpState.store(tid, std::memory_order_release);
  if (::syscall(SYS_tgkill, ::getpid(), tid, DumpSignal()) != 0) {
    int64_t armed = tid;
    if (g_dumpState.compare_exchange_strong(armed, 0)) return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  for (;;) {
    if (g_dumpState.load(std::memory_order_acquire) == -2) break;
    if (std::chrono::steady_clock::now() > deadline) {
      int64_t armed = tid;
      if (g_dumpState.compare_exchange_strong(armed, 0)) return false;
      // the handler began meanwhile: its stack is on the way
    }
    std::this_thread::yield();
  }
  stack.assign(g_dumpPcs, g_dumpPcs + g_dumpDepth);
  g_dumpState.store(0, std::memory_order_release);
  return true;
}

}  // namespace

base::Result<std::string> ThreadStackProfile() {
  static std::mutex dumpMu;
  std::lock_guard lock(dumpMu);
  detail::WarmUpUnwinder();
  detail::InstallSignalHandler(DumpSignal(), OnDump);
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  StackCounts counts;
  int64_t silent = 0;
  for (pid_t tid : ThreadIds()) {
    std::vector<uintptr_t> stack;
    if (tid == self) {
      uintptr_t pcs[detail::kMaxFrames];
      const int n = detail::CaptureStack(nullptr, pcs, detail::kMaxFrames);
      stack.assign(pcs, pcs + n);
    } else if (!AskThread(tid, stack)) {
      ++silent;
      continue;
    }
    counts[std::move(stack)] += 1;
  }
  pprof::Profile p = BuildStackProfile(counts, {{"threads", "count"}}, {"threads", "count"}, 1,
                                       [](int64_t n) { return std::vector<int64_t>{n}; });
  p.TimeNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (silent > 0) p.Comments.push_back(std::to_string(silent) + " threads did not answer (signal blocked or ended)");
  return pprof::Gzip(pprof::Encode(p));
}

}  // namespace kemor::profiler_kit::runtime
