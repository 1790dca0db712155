#pragma once
// The profiler: starts its enabled collectors together with one base time, prefix and priority, stops
// them after a duration (or on Stop) and hands the files to a stop callback in a task of its own.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "profiler-kit/collector/collector.h"
#include "profiler-kit/crypto/crypto.h"
#include "profiler-kit/options/options.h"

namespace kemor::profiler_kit::profiler {

using Logger = collector::Logger;

struct Config {
  bool Enabled = false;
  std::string OutputDir = "./profiler_data";
  std::string FilePrefix;
  std::optional<Logger> Log;  // absent: the process-wide default logger
  bool EnableCPU = true;
  bool EnableMemory = true;
  bool EnableGoroutine = true;
  bool EnableTrace = true;
  bool EnableGC = true;
  base::Duration GCSampleInterval = std::chrono::milliseconds(500);
  // Absent: no encryption. The kit has no key of its own, so a caller that wants encrypted files gives
  // a configuration with its key.
  std::shared_ptr<const crypto::EncryptionConfig> EncryptionConfig;
  options::ProfilePriority Priority = options::ProfilePriority::Normal;
};

// The defaults of a configuration: the default logger, and 500 ms for a zero sample interval.
void SetDefault(Config& c);
// The configuration as JSON text (the key as standard base64; the logger is never written).
std::string ConfigJson(const Config& c);

class Profiler : public std::enable_shared_from_this<Profiler> {
 public:
  // Never fails; a folder that cannot be made is logged and made again when files are created.
  static std::shared_ptr<Profiler> NewProfilerWithConfig(Config config);
  ~Profiler();

  base::Status Start(base::Duration duration);
  base::Status StartWithCallback(base::Duration duration, options::StopCallback cb);
  base::Result<options::FileMap> Stop();
  bool IsRunning() const { return running_.load(); }
  bool IsEnabled() const { return enabled_.load(); }
  void Enable();
  void Disable();
  // {"enabled", "running", "output_dir", "collectors": {name: {"enabled","running"}}, ["start_time", "duration"]}
  std::string GetStatusJson() const;
  std::string GetOutputDir() const { return config_.OutputDir; }
  base::Result<std::vector<std::string>> ListFiles() const;
  base::Status Cleanup(base::Duration olderThan);

 private:
  explicit Profiler(Config config);
  void InitCollectors();
  // Stops the collectors and starts the callback (the caller holds mu_ exclusively and a run is under way).
  base::Result<options::FileMap> StopLocked();

  Config config_;
  Logger logger_;
  std::atomic<bool> enabled_;
  std::vector<std::unique_ptr<collector::Collector>> collectors_;
  std::atomic<bool> running_{false};
  mutable std::shared_mutex mu_;
  base::TimePoint startTime_;
  std::shared_ptr<base::Timer> stopTimer_;
  options::StopCallback onStopCallback_;
  std::atomic<int32_t> stopReasonPending_{0};
};

}  // namespace kemor::profiler_kit::profiler
