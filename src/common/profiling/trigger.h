#pragma once
// The deep-profiling trigger: when the engine runs hot (its CPU or resident memory over a threshold)
// while the host has headroom (available memory and total CPU load within safe limits), it records a
// short profile, hands the files to a callback and waits out a cool-down before it may record again.
// Samples arrive through a queue of 100 and are evaluated one after another on a task of its own.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "common/logging/logging.h"
#include "common/profiling/profile_stat.h"
#include "profiler-kit/options/options.h"

namespace kemor::profiler_kit::profiler {
class Profiler;
}

namespace kemor::common::profiling {

using StopCallback = profiler_kit::options::StopCallback;

struct ThresholdConfig {
  double ProcessCpuThreshold = 50;       // percent of one core
  double SystemCpuSafeThreshold = 0;     // percent summed over the cores
  uint64_t ProcessMemThreshold = 0;      // resident bytes
  uint64_t SystemMemSafeThreshold = 0;   // available host bytes
};
// 50, 50 x the logical CPUs, 200 MiB, 2 GiB.
ThresholdConfig DefaultThresholdConfig();

// What the trigger starts.
class DeepProfiler {
 public:
  virtual ~DeepProfiler() = default;
  virtual base::Status Start(base::Duration d) = 0;
  virtual base::Status StartWithCallback(base::Duration d, StopCallback cb) = 0;
};
// The kit's profiler as a DeepProfiler.
std::shared_ptr<DeepProfiler> AsDeepProfiler(std::shared_ptr<profiler_kit::profiler::Profiler> p);

void NoopCallback(const profiler_kit::options::FileMap&, const std::optional<base::Error>&, base::Duration,
                  profiler_kit::options::StopReason);

struct PerformanceEvent {
  ProfileInfo Info;
  base::TimePoint Timestamp;
};

struct Options {
  std::optional<logging::Logger> l;
  bool enableDeepProfiling = false;
  std::shared_ptr<DeepProfiler> deepProfiler;
  std::optional<ThresholdConfig> thresholdConfig;
  StopCallback deepProfilerCallback;
  base::Duration deepProfilingCooldown{0};
};
using Option = std::function<void(Options&)>;
Option WithLogger(logging::Logger l);
Option WithEnabledDeepProfiling(bool on);
Option WithDeepProfiler(std::shared_ptr<DeepProfiler> p);
Option WithThresholdConfig(const ThresholdConfig& c);
Option WithDeepProfilerCallback(StopCallback cb);
Option WithDeepProfilingCooldown(base::Duration d);

inline constexpr base::Duration kDefaultCooldown = std::chrono::seconds(300);
inline constexpr base::Duration kDeepProfilingPeriod = std::chrono::seconds(1);
inline constexpr size_t kEventQueueSize = 100;

// One trigger: its queue, receiver task, settings and lock. The package keeps one for the process.
class Trigger {
 public:
  explicit Trigger(const Options& o);
  ~Trigger();
  // Never blocks; nothing happens while deep profiling is off; a full queue drops the event.
  void Publish(const ProfileInfo& sample);
  // Events taken from the queue and evaluated so far.
  uint64_t Evaluated() const { return evaluated_.load(); }
  // Whether the trigger lock is held (a profile or its cool-down is under way).
  bool Held() const { return held_->load(); }

 private:
  void Receive();
  void Evaluate(const PerformanceEvent& e);
  logging::Logger Log() const;

  bool enabled_;
  std::shared_ptr<DeepProfiler> profiler_;
  StopCallback callback_;
  base::Duration cooldown_ = kDefaultCooldown;
  ThresholdConfig thresholds_;
  std::optional<logging::Logger> logger_;
  // The trigger lock: taken by a non-waiting exchange, freed once by whichever task runs the release.
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<PerformanceEvent> queue_;
  bool stop_ = false;
  std::atomic<uint64_t> evaluated_{0};
  std::thread receiver_;
};

// Sets the package up: the process-wide trigger with these options (a second call replaces the
// settings), and the 30 s sampling schedule (once per process).
void Initialize(const std::vector<Option>& opts);
// Hands a sample to the process-wide trigger, if any.
void PublishPerformanceEvent(const ProfileInfo& sample);
// The trigger's logger, else the flat logger named "|Profiling|".
logging::Logger ProfilingLogger();

}  // namespace kemor::common::profiling
