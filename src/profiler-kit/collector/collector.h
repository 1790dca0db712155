#pragma once
// The collectors: each records one kind of profile of the process into one file. "cpu" (sampled CPU
// stacks, from start to stop), "trace" (guarded-task events), "gc" (one line of allocator statistics per
// period), "goroutine" (thread stacks at the stop) and "memory" (the heap at the stop).
// CPU recording goes through one process-wide session with an owner and a priority.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/result.h"
#include "common/logging/slog_adapter.h"
#include "profiler-kit/crypto/crypto.h"
#include "profiler-kit/options/options.h"

namespace kemor::profiler_kit::collector {

using Logger = common::logging::slog::Logger;
using EncryptionRef = std::shared_ptr<const crypto::EncryptionConfig>;

class Collector {
 public:
  virtual ~Collector() = default;
  virtual bool IsEnabled() const = 0;
  virtual bool IsRunning() const = 0;
  virtual std::string Name() const = 0;
  virtual base::Status Start(const options::CollectorStartOptions& opts) = 0;
  virtual base::Result<std::string> Stop() = 0;
  virtual void Enable() = 0;
  // Clears the flag and stops a running collector (its result ignored).
  virtual void Disable() = 0;
};

// Shared state and rules of the five kinds.
class BaseCollector : public Collector {
 public:
  BaseCollector(std::string name, std::string ext, std::string outputDir, bool enabled, EncryptionRef enc, Logger logger)
      : name_(std::move(name)), ext_(std::move(ext)), outputDir_(std::move(outputDir)), enabled_(enabled),
        encryption_(std::move(enc)), logger_(std::move(logger)) {}
  bool IsEnabled() const override { return enabled_.load(); }
  bool IsRunning() const override { return running_.load(); }
  std::string Name() const override { return name_; }
  void Enable() override { enabled_ = true; }
  void Disable() override {
    enabled_ = false;
    if (running_) (void)Stop();
  }

 protected:
  // The disabled and already-running refusals; keeps the prefix and base time.
  base::Status CheckStart(const options::CollectorStartOptions& opts);
  base::Error NotRunning() const { return base::Errorf("{} collector is not running", name_); }
  bool Encrypted() const { return encryption_ && encryption_->Enabled; }
  std::string FilePath() const;
  base::Result<std::unique_ptr<crypto::WriteCloser>> OpenFile() const;

  std::string name_, ext_, outputDir_;
  std::atomic<bool> enabled_;
  std::atomic<bool> running_{false};
  EncryptionRef encryption_;
  Logger logger_;
  std::string filePrefix_;
  base::TimePoint baseTime_;
};

class CPU final : public BaseCollector {
 public:
  CPU(std::string outputDir, bool enabled, EncryptionRef enc, Logger logger)
      : BaseCollector("cpu", ".pprof", std::move(outputDir), enabled, std::move(enc), std::move(logger)) {}
  ~CPU() override;
  base::Status Start(const options::CollectorStartOptions& opts) override;
  base::Result<std::string> Stop() override;

 private:
  std::shared_ptr<crypto::WriteCloser> writer_;
};

class Trace final : public BaseCollector {
 public:
  Trace(std::string outputDir, bool enabled, EncryptionRef enc, Logger logger)
      : BaseCollector("trace", ".out", std::move(outputDir), enabled, std::move(enc), std::move(logger)) {}
  ~Trace() override;
  base::Status Start(const options::CollectorStartOptions& opts) override;
  base::Result<std::string> Stop() override;

 private:
  std::unique_ptr<crypto::WriteCloser> writer_;
};

class GC final : public BaseCollector {
 public:
  GC(std::string outputDir, bool enabled, EncryptionRef enc, Logger logger, base::Duration sampleInterval)
      : BaseCollector("gc", ".out", std::move(outputDir), enabled, std::move(enc), std::move(logger)),
        sampleInterval_(sampleInterval) {}
  ~GC() override;
  base::Status Start(const options::CollectorStartOptions& opts) override;
  base::Result<std::string> Stop() override;

 private:
  void Sample();
  std::unique_ptr<crypto::WriteCloser> writer_;
  base::Duration sampleInterval_;
  base::CancelFunc stop_;
  std::thread sampler_;
};

class Goroutine final : public BaseCollector {
 public:
  Goroutine(std::string outputDir, bool enabled, EncryptionRef enc, Logger logger)
      : BaseCollector("goroutine", ".pprof", std::move(outputDir), enabled, std::move(enc), std::move(logger)) {}
  base::Status Start(const options::CollectorStartOptions& opts) override;
  base::Result<std::string> Stop() override;
};

class Memory final : public BaseCollector {
 public:
  Memory(std::string outputDir, bool enabled, EncryptionRef enc, Logger logger)
      : BaseCollector("memory", ".pprof", std::move(outputDir), enabled, std::move(enc), std::move(logger)) {}
  base::Status Start(const options::CollectorStartOptions& opts) override;
  base::Result<std::string> Stop() override;
};

// The process-wide CPU session. The writer is shared with the collector that opened it; the session
// closes it only when a higher priority takes the sampler away.
base::Status TryStartCPUProfileWithPriority(std::shared_ptr<crypto::WriteCloser> writer, const std::string& owner,
                                            options::ProfilePriority priority, const std::string& filePath,
                                            const Logger& logger);
base::Status StopCPUProfile(const std::string& owner, const Logger& logger);

// One line of the "gc" stream.
std::string GcSampleLine(base::TimePoint now);

}  // namespace kemor::profiler_kit::collector
