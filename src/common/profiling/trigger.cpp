#include "common/profiling/trigger.h"

#include <fmt/format.h>

#include "base/context.h"
#include "base/duration.h"
#include "base/task_pool.h"
#include "profiler-kit/profiler/profiler.h"

namespace kemor::common::profiling {
namespace {

constexpr double kTriggerMiB = 1048576.0;

std::mutex g_triggerMu;
std::shared_ptr<Trigger> g_trigger;
std::optional<logging::Logger> g_logger;

class KitDeepProfiler final : public DeepProfiler {
 public:
  explicit KitDeepProfiler(std::shared_ptr<profiler_kit::profiler::Profiler> p) : p_(std::move(p)) {}
  base::Status Start(base::Duration d) override { return p_->Start(d); }
  base::Status StartWithCallback(base::Duration d, StopCallback cb) override { return p_->StartWithCallback(d, std::move(cb)); }

 private:
  std::shared_ptr<profiler_kit::profiler::Profiler> p_;
};

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

}  // namespace

ThresholdConfig DefaultThresholdConfig() {
  return {50, 50.0 * LogicalCpus(), 200ull * 1024 * 1024, 2ull * 1024 * 1024 * 1024};
}

std::shared_ptr<DeepProfiler> AsDeepProfiler(std::shared_ptr<profiler_kit::profiler::Profiler> p) {
  return std::make_shared<KitDeepProfiler>(std::move(p));
}

void NoopCallback(const profiler_kit::options::FileMap&, const std::optional<base::Error>&, base::Duration,
                  profiler_kit::options::StopReason) {}

Option WithLogger(logging::Logger l) {
  return [l](Options& o) { o.l = l; };
}
Option WithEnabledDeepProfiling(bool on) {
  return [on](Options& o) { o.enableDeepProfiling = on; };
}
Option WithDeepProfiler(std::shared_ptr<DeepProfiler> p) {
  return [p](Options& o) { o.deepProfiler = p; };
}
Option WithThresholdConfig(const ThresholdConfig& c) {
  return [c](Options& o) { o.thresholdConfig = c; };
}
Option WithDeepProfilerCallback(StopCallback cb) {
  return [cb](Options& o) { o.deepProfilerCallback = cb; };
}
Option WithDeepProfilingCooldown(base::Duration d) {
  return [d](Options& o) { o.deepProfilingCooldown = d; };
}

Trigger::Trigger(const Options& o)
    : enabled_(o.enableDeepProfiling), profiler_(o.deepProfiler),
      callback_(o.deepProfilerCallback ? o.deepProfilerCallback : StopCallback(NoopCallback)),
      thresholds_(o.thresholdConfig ? *o.thresholdConfig : DefaultThresholdConfig()), logger_(o.l) {
  if (o.deepProfilingCooldown.count() > 0) cooldown_ = o.deepProfilingCooldown;
  receiver_ = std::thread([this] { Receive(); });
  Log().Info("Performance event receiver started");
}

Trigger::~Trigger() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (receiver_.joinable()) receiver_.join();
}

logging::Logger Trigger::Log() const { return logger_ ? *logger_ : ProfilingLogger(); }

void Trigger::Publish(const ProfileInfo& sample) {
  if (!enabled_) return;
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= kEventQueueSize) {
      Log().Debug("Performance event channel is full, dropping event");
      return;
    }
    queue_.push_back({sample, base::Now()});
  }
  cv_.notify_one();
}

void Trigger::Receive() {
  for (;;) {
    PerformanceEvent e;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      e = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      Evaluate(e);
    } catch (const std::exception& ex) {
      Log().Errorf("Error in threshold evaluation: {}", ex.what());
    } catch (...) {
      Log().Error("Error in threshold evaluation: unknown exception");
    }
    evaluated_.fetch_add(1);
  }
}

void Trigger::Evaluate(const PerformanceEvent& e) {
  const auto log = Log();
  const ThresholdConfig& t = thresholds_;
  const double available = static_cast<double>(e.Info.MemTotalAvailable);
  const double hostCpu = e.Info.SystemCpuPercent, cpu = e.Info.CpuPercent;
  const double mem = static_cast<double>(e.Info.MemRss);
  if (!enabled_) {
    log.Info("Threshold evaluation is disabled");
    return;
  }
  if (e.Info.MemTotalAvailable <= t.SystemMemSafeThreshold) {
    log.Debugf("Skipping deep profiling: SystemMemAvailable={:.2f}MB <= {:.2f}MB (safe threshold)", available / kTriggerMiB,
               t.SystemMemSafeThreshold / kTriggerMiB);
    return;
  }
  if (hostCpu >= t.SystemCpuSafeThreshold) {
    log.Debugf("Skipping deep profiling: SystemCPU={:.2f}% >= {:.2f}% (safe threshold)", hostCpu, t.SystemCpuSafeThreshold);
    return;
  }
  const bool cpuHot = cpu > t.ProcessCpuThreshold;
  const bool memHot = e.Info.MemRss > t.ProcessMemThreshold;
  if (!cpuHot && !memHot) {
    log.Debugf(
        "Threshold not met: ProcessCPU={:.2f}% (threshold: {:.2f}%), SystemCPU={:.2f}% (safe threshold: {:.2f}%), "
        "ProcessMem={:.2f}MB (threshold: {:.2f}MB), SystemMemAvailable={:.2f}MB (safe threshold: {:.2f}MB)",
        cpu, t.ProcessCpuThreshold, hostCpu, t.SystemCpuSafeThreshold, mem / kTriggerMiB, t.ProcessMemThreshold / kTriggerMiB,
        available / kTriggerMiB, t.SystemMemSafeThreshold / kTriggerMiB);
    return;
  }
  std::vector<std::string> reasons, details;
  if (cpuHot) {
    reasons.push_back("CPU");
    details.push_back(fmt::format("CPU: ProcessCPU={:.2f}% > {:.2f}%, SystemCPU={:.2f}% < {:.2f}%", cpu, t.ProcessCpuThreshold,
                                  hostCpu, t.SystemCpuSafeThreshold));
  }
  if (memHot) {
    reasons.push_back("Memory");
    details.push_back(fmt::format("Memory: ProcessMem={:.2f}MB > {:.2f}MB, SystemMemAvailable={:.2f}MB > {:.2f}MB", mem / kTriggerMiB,
                                  t.ProcessMemThreshold / kTriggerMiB, available / kTriggerMiB, t.SystemMemSafeThreshold / kTriggerMiB));
  }
  log.Infof("Threshold met ({}): {}, triggering deep profiling", Join(reasons, ","), Join(details, "; "));
  if (!profiler_) {
    log.Debug("Deep profiler not set, skipping deep profiling");
    return;
  }
  bool expected = false;
  if (!held_->compare_exchange_strong(expected, true)) {
    log.Warn("deep profiling is running, skip this one");
    return;
  }
  // the release frees the lock at most once, from whichever task gets there
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto held = held_;
  auto release = [held, released, log] {
    if (released->exchange(true)) return;
    held->store(false);
    log.Debug("Lock released after cooldown period");
  };
  const base::Duration cooldown = cooldown_;
  auto coolDown = [release, cooldown, log](const char* text) {
    base::Go([release, cooldown, log, text] {
      log.Debug(fmt::format(fmt::runtime(text), base::FormatDuration(cooldown)));
      base::SleepFor(base::Background(), cooldown);
      release();
    });
  };
  StopCallback installed = callback_;
  StopCallback wrapped = [installed, coolDown](const profiler_kit::options::FileMap& files, const std::optional<base::Error>& err,
                                               base::Duration d, profiler_kit::options::StopReason r) {
    // the cool-down follows even when the installed callback fails
    struct CoolDownOnExit {
      std::function<void()> fn;
      ~CoolDownOnExit() { fn(); }
    } after{[&coolDown] { coolDown("Starting cooldown period: {}"); }};
    installed(files, err, d, r);
  };
  if (auto st = profiler_->StartWithCallback(kDeepProfilingPeriod, wrapped); !st) {
    log.Errorf("Failed to trigger deep profiling: {}", st.error().String());
    coolDown("Deep profiling start failed, starting cooldown period: {}");
  }
}

void Initialize(const std::vector<Option>& opts) {
  Options o;
  for (const auto& opt : opts) opt(o);
  {
    std::lock_guard lock(g_triggerMu);
    if (o.l) g_logger = o.l;
  }
  auto next = std::make_shared<Trigger>(o);
  std::shared_ptr<Trigger> old;
  {
    std::lock_guard lock(g_triggerMu);
    old = std::exchange(g_trigger, next);
  }
  old.reset();
  initCronProfiler();
}

void PublishPerformanceEvent(const ProfileInfo& sample) {
  std::shared_ptr<Trigger> t;
  {
    std::lock_guard lock(g_triggerMu);
    t = g_trigger;
  }
  if (t) t->Publish(sample);
}

logging::Logger ProfilingLogger() {
  std::lock_guard lock(g_triggerMu);
  if (g_logger) return *g_logger;
  return logging::Named("|Profiling|");
}

}  // namespace kemor::common::profiling
