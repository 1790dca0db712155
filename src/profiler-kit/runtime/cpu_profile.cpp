// The SIGPROF sampler and the profiles built from captured stacks.
#include <malloc.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "profiler-kit/pprof/profile.h"
#include "profiler-kit/runtime/profile_builder.h"
#include "profiler-kit/runtime/runtime.h"
#include "profiler-kit/runtime/unwind.h"

namespace kemor::profiler_kit::runtime {
namespace {

// One captured stack; state 0 free, 1 being written by a handler, 2 ready for the drain.
struct StackSlot {
  std::atomic<int> state{0};
  int depth = 0;
  uintptr_t pcs[detail::kMaxFrames];
};

constexpr size_t kRingSlots = 512;

struct CpuSampler {
  StackSlot ring[kRingSlots];
  std::atomic<uint64_t> next{0};
  std::atomic<bool> active{false};
  std::atomic<int> inHandler{0};
  std::atomic<int64_t> samples{0};
  std::atomic<int64_t> dropped{0};

  std::mutex mu;  // the fields below
  bool running = false;
  crypto::WriteCloser* out = nullptr;
  std::chrono::system_clock::time_point startWall;
  std::chrono::steady_clock::time_point startMono;
  StackCounts counts;
  std::mutex drainMu;
  std::condition_variable drainCv;
  bool stopDrain = false;
  std::thread drainer;
};

CpuSampler& Sampler() {
  static auto* s = new CpuSampler();
  return *s;
}

void OnProf(int, siginfo_t*, void* uc) {
  auto& s = Sampler();
  const int savedErrno = errno;
  s.inHandler.fetch_add(1, std::memory_order_acq_rel);
  if (s.active.load(std::memory_order_acquire)) {
    StackSlot& slot = s.ring[s.next.fetch_add(1, std::memory_order_relaxed) % kRingSlots];
    int expected = 0;
    if (slot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      slot.depth = detail::CaptureStack(uc, slot.pcs, detail::kMaxFrames);
      slot.state.store(2, std::memory_order_release);
      s.samples.fetch_add(1, std::memory_order_relaxed);
    } else {
      s.dropped.fetch_add(1, std::memory_order_relaxed);
    }
  }
  s.inHandler.fetch_sub(1, std::memory_order_acq_rel);
  errno = savedErrno;
}

// Moves the ready slots into the counts (the caller holds s.mu).
void Drain(CpuSampler& s) {
  for (auto& slot : s.ring) {
    if (slot.state.load(std::memory_order_acquire) != 2) continue;
    std::vector<uintptr_t> stack(slot.pcs, slot.pcs + slot.depth);
    slot.state.store(0, std::memory_order_release);
    s.counts[std::move(stack)] += 1;
  }
}

}  // namespace

base::Status StartCPUProfile(crypto::WriteCloser* w) {
  auto& s = Sampler();
  std::lock_guard lock(s.mu);
  if (s.running) return base::Fail("cpu profiling already in use");
  detail::WarmUpUnwinder();
  // left installed for good: a SIGPROF that arrives after the timer stopped must not end the process
  detail::InstallSignalHandler(SIGPROF, OnProf);
  s.counts.clear();
  s.samples = 0;
  s.dropped = 0;
  s.out = w;
  s.startWall = std::chrono::system_clock::now();
  s.startMono = std::chrono::steady_clock::now();
  s.stopDrain = false;
  s.active.store(true, std::memory_order_release);
  itimerval tv{};
  tv.it_interval.tv_usec = 1'000'000 / kCpuHz;
  tv.it_value = tv.it_interval;
  if (::setitimer(ITIMER_PROF, &tv, nullptr) != 0) {
    s.active = false;
    return base::Failf("setitimer: {}", std::strerror(errno));
  }
  s.running = true;
  s.drainer = std::thread([&s] {
    std::unique_lock dl(s.drainMu);
    while (!s.stopDrain) {
      s.drainCv.wait_for(dl, std::chrono::milliseconds(50));
      dl.unlock();
      {
        std::lock_guard l(s.mu);
        Drain(s);
      }
      dl.lock();
    }
  });
  return base::Ok();
}

base::Status StopCPUProfile() {
  auto& s = Sampler();
  std::thread drainer;
  {
    std::lock_guard lock(s.mu);
    if (!s.running) return base::Fail("cpu profiling is not running");
    itimerval off{};
    ::setitimer(ITIMER_PROF, &off, nullptr);
    s.active.store(false, std::memory_order_release);
    drainer = std::move(s.drainer);
  }
  {
    std::lock_guard dl(s.drainMu);
    s.stopDrain = true;
  }
  s.drainCv.notify_all();
  drainer.join();
  while (s.inHandler.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  std::lock_guard lock(s.mu);
  Drain(s);
  s.running = false;
  const auto elapsed = std::chrono::steady_clock::now() - s.startMono;
  pprof::Profile p = BuildStackProfile(s.counts, {{"samples", "count"}, {"cpu", "nanoseconds"}}, {"cpu", "nanoseconds"},
                                       kCpuPeriodNanos, [](int64_t n) { return std::vector<int64_t>{n, n * kCpuPeriodNanos}; });
  p.TimeNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(s.startWall.time_since_epoch()).count();
  p.DurationNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  s.counts.clear();
  crypto::WriteCloser* out = std::exchange(s.out, nullptr);
  if (auto n = out->Write(pprof::Gzip(pprof::Encode(p))); !n) return base::Fail(n.error());
  return base::Ok();
}

CpuCounters CurrentCpuCounters() {
  auto& s = Sampler();
  return {s.samples.load(), s.dropped.load()};
}

HeapStats ReadHeapStats() {
  struct mallinfo2 mi = ::mallinfo2();
  HeapStats h;
  h.ArenaInUse = mi.uordblks;
  h.MappedBytes = mi.hblkhd;
  h.MappedChunks = mi.hblks;
  h.InUseBytes = mi.uordblks + mi.hblkhd;
  h.SystemBytes = mi.arena + mi.hblkhd;
  return h;
}

std::string HeapProfile() {
  const HeapStats h = ReadHeapStats();
  pprof::Profile p;
  p.SampleTypes = {{"alloc_objects", "count"}, {"alloc_space", "bytes"}, {"inuse_objects", "count"}, {"inuse_space", "bytes"}};
  p.PeriodType = {"space", "bytes"};
  p.Period = 1;
  p.TimeNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  p.Comments = {"allocator totals (mallinfo2); no per-call-site attribution"};
  auto add = [&p](const std::string& name, int64_t objects, int64_t bytes) {
    const uint64_t id = p.Functions.size() + 1;
    p.Functions.push_back({id, name, name, "", 0});
    p.Locations.push_back({id, 0, 0, {{id, 0}}});
    p.Samples.push_back({{id}, {objects, bytes, objects, bytes}});
  };
  add("[heap arena chunks]", 0, static_cast<int64_t>(h.ArenaInUse));
  add("[heap mapped chunks]", static_cast<int64_t>(h.MappedChunks), static_cast<int64_t>(h.MappedBytes));
  return pprof::Gzip(pprof::Encode(p));
}

void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace kemor::profiler_kit::runtime
