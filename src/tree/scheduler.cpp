#include "tree/scheduler.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"

namespace kemor::tree {

namespace {

namespace slog = ::kemor::common::logging;

int64_t UnixNanos(base::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int BaseConcurrency(int cores) {
  if (cores <= 2) return 1;
  if (cores <= 4) return 2;
  if (cores <= 8) return 3;
  if (cores <= 12) return 4;
  if (cores <= 16) return 5;
  if (cores <= 24) return 6;
  return 7;
}

// Process CPU seconds and the wall time they were read at, for the usage over the last interval.
struct CPUSample {
  std::mutex mu;
  bool have = false;
  double cpuSeconds = 0;
  std::chrono::steady_clock::time_point at;
  double lastPercent = 0;
  std::chrono::steady_clock::time_point lastAt;
};

base::Result<double> ReadProcessCPUSeconds() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return base::Fail("failed to read /proc/self/stat");
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  // after the name: state is field 3; utime and stime are fields 14 and 15
  for (int i = 3; i <= 15 && (fields >> f); ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) ticks = 100;
  return static_cast<double>(utime + stime) / static_cast<double>(ticks);
}

}  // namespace

void DoneSignal::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool DoneSignal::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool DoneSignal::WaitFor(base::Duration d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return closed_; });
}

base::Result<double> ProcessCPUUsagePercent() {
  static auto* s = new CPUSample;
  std::lock_guard lock(s->mu);
  auto now = std::chrono::steady_clock::now();
  if (s->have && now - s->lastAt < std::chrono::milliseconds(100)) return s->lastPercent;
  auto cpu = ReadProcessCPUSeconds();
  if (!cpu) return base::Fail(cpu.error().Wrap("failed to get CPU usage"));
  double percent = 0;
  if (s->have) {
    double wall = std::chrono::duration<double>(now - s->at).count();
    if (wall > 0) percent = (*cpu - s->cpuSeconds) / wall * 100.0;
  }
  s->have = true;
  s->cpuSeconds = *cpu;
  s->at = now;
  s->lastPercent = percent;
  s->lastAt = now;
  return percent;
}

TreeOperationScheduler::TreeOperationScheduler(Deps deps) : deps_(std::move(deps)) {}

TreeOperationScheduler::~TreeOperationScheduler() { Stop(); }

void TreeOperationScheduler::adjustMaxConcurrentOperations() {
  int cores = deps_.cores ? deps_.cores() : static_cast<int>(std::thread::hardware_concurrency());
  if (cores <= 0) cores = 1;
  double usage = 0;
  base::Result<double> u = deps_.cpuUsage ? deps_.cpuUsage() : base::Result<double>(base::Fail("failed to get CPU profile"));
  if (u) {
    usage = *u;
  } else {
    slog::Debugf("[workspaceTree] Failed to get CPU usage for concurrency adjustment: {}, using base concurrency",
                 u.error().String());
  }
  usage /= cores;
  const int base = BaseConcurrency(cores);
  int target = base;
  std::string reason;
  if (usage >= HighCPUUsageThreshold) {
    target = 1;
    reason = fmt::format("CPU usage {:.1f}% >= {:.1f}% (high load)", usage, HighCPUUsageThreshold);
  } else if (usage >= MediumCPUUsageThreshold) {
    target = std::max(1, static_cast<int>(std::floor(base * 0.5)));
    reason = fmt::format("CPU usage {:.1f}% >= {:.1f}% (medium-high load)", usage, MediumCPUUsageThreshold);
  } else if (usage >= LowCPUUsageThreshold) {
    target = std::max(1, static_cast<int>(std::floor(base * 0.75)));
    reason = fmt::format("CPU usage {:.1f}% >= {:.1f}% (medium load)", usage, LowCPUUsageThreshold);
  } else {
    reason = fmt::format("CPU usage {:.1f}% < {:.1f}% (low load)", usage, LowCPUUsageThreshold);
  }
  const int old = maxConcurrentOperations_.load();
  const int64_t now = UnixNanos(base::Now());
  const int64_t last = lastDownwardAdjustTime_.load();
  const int64_t cooldown = std::chrono::nanoseconds(downwardAdjustCooldownPeriod).count();
  const bool inCooldown = last > 0 && now - last < cooldown;
  const int running = currentRunningOperations_.load();
  if (target > old && inCooldown) {
    auto remaining = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds(cooldown - (now - last)) +
                                                                      std::chrono::milliseconds(500));
    slog::Infof("[workspaceTree] Operation concurrency upward adjustment blocked: {} -> {} (in cooldown period, remaining: {}s, {})",
                old, target, remaining.count(), reason);
  } else if (target < old) {
    maxConcurrentOperations_.store(target);
    lastDownwardAdjustTime_.store(now);
    slog::Infof("[workspaceTree] Operation concurrency adjusted (downward): {} -> {} (CPU cores: {}, running: {}, cooldown started/reset, {})",
                old, target, cores, running, reason);
  } else if (target > old) {
    maxConcurrentOperations_.store(target);
    lastDownwardAdjustTime_.store(0);
    slog::Infof("[workspaceTree] Operation concurrency adjusted (upward): {} -> {} (CPU cores: {}, running: {}, {})", old, target,
                cores, running, reason);
  } else if (inCooldown) {
    lastDownwardAdjustTime_.store(now);
    slog::Debugf("[workspaceTree] Operation concurrency unchanged: {} (CPU cores: {}, running: {}, in cooldown period, cooldown reset, {})",
                 old, cores, running, reason);
  } else {
    slog::Debugf("[workspaceTree] Operation concurrency unchanged: {} (CPU cores: {}, running: {}, {})", old, cores, running, reason);
  }
}

bool TreeOperationScheduler::SubmitInitialize(const RequestPtr& req, base::Duration wait) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), wait);
  bool ok = static_cast<bool>(initializeQueue_.Send(ctx, req));
  cancel();
  if (ok) wakeDispatcher();
  return ok;
}

bool TreeOperationScheduler::SubmitRebuild(const RequestPtr& req, bool active) {
  bool ok = active ? activeOperationQueue_.TrySend(req) : inactiveOperationQueue_.TrySend(req);
  if (ok) wakeDispatcher();
  return ok;
}

void TreeOperationScheduler::wakeDispatcher() {
  std::lock_guard lock(wakeMu_);
  wake_ = true;
  wakeCv_.notify_all();
}

void TreeOperationScheduler::sleepFor(base::Duration d) {
  std::unique_lock lock(wakeMu_);
  wakeCv_.wait_for(lock, d, [&] { return wake_ || stopping_; });
  wake_ = false;
}

void TreeOperationScheduler::Start() {
  {
    std::lock_guard lock(wakeMu_);
    if (started_) return;
    started_ = true;
  }
  auto done = loopDone_;
  core::stable::GoSafe(base::Background(), [this, done] {
    dispatchLoop();
    done->Close();
  }, "codebase", {"startTreeOperationScheduler"});
}

void TreeOperationScheduler::Stop() {
  bool wait = false;
  {
    std::lock_guard lock(wakeMu_);
    stopping_ = true;
    wait = started_;
    wakeCv_.notify_all();
  }
  if (wait) loopDone_->WaitFor(std::chrono::seconds(10));
}

void TreeOperationScheduler::dispatchLoop() {
  slog::Info("[workspaceTree] Tree operation scheduler started");
  auto nextAdjust = base::Now() + ConcurrencyAdjustInterval;
  auto nextCleanup = base::Now() + std::chrono::seconds(300);
  while (true) {
    {
      std::lock_guard lock(wakeMu_);
      if (stopping_) return;
    }
    try {
      auto now = base::Now();
      if (now >= nextAdjust) {
        nextAdjust = now + ConcurrencyAdjustInterval;
        core::stable::GoSafe(base::Background(), [this] { adjustMaxConcurrentOperations(); }, "codebase");
        continue;
      }
      if (now >= nextCleanup) {
        nextCleanup = now + std::chrono::seconds(300);
        core::stable::GoSafe(base::Background(), [] { cleanupExpiredInitStates(); }, "codebase");
        continue;
      }
      dispatchStep();
    } catch (const std::exception& e) {
      slog::Errorf("[workspaceTree] Tree operation scheduler panic: {}", e.what());
      sleepFor(std::chrono::seconds(5));
      slog::Info("[workspaceTree] Restarting tree operation scheduler");
    }
  }
}

void TreeOperationScheduler::dispatchStep() {
  if (semaphoreTokens_.load() >= kTreeOperationSemaphoreSize) {
    slog::Debugf("[workspaceTree] Scheduler: semaphore at capacity ({}/{}), waiting before consuming queue", semaphoreTokens_.load(),
                 kTreeOperationSemaphoreSize);
    sleepFor(std::chrono::milliseconds(500));
    return;
  }
  if (currentRunningOperations_.load() >= maxConcurrentOperations_.load()) {
    slog::Debugf("[workspaceTree] Scheduler: CPU at capacity (running: {}, max: {}), waiting before consuming queue",
                 currentRunningOperations_.load(), maxConcurrentOperations_.load());
    sleepFor(std::chrono::seconds(2));
    return;
  }
  RequestPtr req;
  const char* label = nullptr;
  if (auto r = initializeQueue_.TryRecv()) {
    req = *r;
    label = "INITIALIZE (priority 1/highest)";
  } else if (auto a = activeOperationQueue_.TryRecv()) {
    req = *a;
    label = "ACTIVE (priority 2/medium)";
  } else if (auto i = inactiveOperationQueue_.TryRecv()) {
    req = *i;
    label = "INACTIVE (priority 3/lowest)";
  }
  if (!req) {
    sleepFor(std::chrono::seconds(1));
    return;
  }
  slog::Debugf("[workspaceTree] Scheduler dispatching [{}] request for workspace: {}", label, req->workspacePath);
  semaphoreTokens_.fetch_add(1);
  currentRunningOperations_.fetch_add(1);
  core::stable::GoSafe(base::Background(), [this, req] {
    struct Release {
      TreeOperationScheduler* s;
      ~Release() {
        s->semaphoreTokens_.fetch_sub(1);
        s->currentRunningOperations_.fetch_sub(1);
        s->wakeDispatcher();
      }
    } release{this};
    if (deps_.execute) deps_.execute(req);
  }, "codebase", {req->workspacePath});
}

TreeOperationScheduler& GlobalTreeScheduler() {
  static auto* s = new TreeOperationScheduler(TreeOperationScheduler::Deps{
      [] { return static_cast<int>(std::thread::hardware_concurrency()); }, [] { return ProcessCPUUsagePercent(); },
      [](const RequestPtr& r) { executeTreeOperation(r); }});
  return *s;
}

void globalMTreeInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    slog::Info("[workspaceTree] Initializing MTree global components");
    auto& s = GlobalTreeScheduler();
    s.adjustMaxConcurrentOperations();
    s.Start();
    slog::Info("[workspaceTree] MTree global components initialized successfully");
  });
}

}  // namespace kemor::tree
