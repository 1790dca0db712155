#pragma once
// The module manager: registers the engine's modules, starts them all at once under one limit, lets a
// module wait for another by name, records start-up metrics and stops the running modules in reverse order.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "common/logging/logging.h"

namespace kemor::bootstrap {

using ModuleName = std::string;

// Module states.
inline constexpr std::string_view StateIdle = "idle";
inline constexpr std::string_view StateStarting = "starting";
inline constexpr std::string_view StateRunning = "running";
inline constexpr std::string_view StateFailed = "failed";
inline constexpr std::string_view StateStopped = "stopped";

class Module {
 public:
  virtual ~Module() = default;
  virtual ModuleName Name() const = 0;
  virtual base::Status Start(const base::Context& ctx) = 0;
  virtual base::Status Stop(const base::Context& ctx) = 0;
};
using ModulePtr = std::shared_ptr<Module>;

struct ModuleMetric {
  std::string Name;
  std::string State;
  base::Duration Duration{0};
  std::string Error;
  bool IsTimeout = false;
};

struct BootstrapMetrics {
  base::TimePoint StartTime;
  base::Duration TotalDuration{0};
  int64_t TotalModules = 0;
  int64_t SuccessModules = 0;
  int64_t FailedModules = 0;
  std::vector<ModuleMetric> ModuleMetrics;
  std::string OS;
  std::string Arch;
  std::string ProductType;
  std::string BuildVersion;
  // Failed module metrics that are marked as time-outs.
  int64_t GetTimeoutCount() const;
};

// The data of the "bootstrap_metrics" event.
std::map<std::string, std::string> BuildMetricsEventData(const BootstrapMetrics& m);

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual base::Status Report(const base::Context& ctx, const BootstrapMetrics& metrics) = 0;
};

// Sends the metrics as the telemetry event "bootstrap_metrics".
class VEXUMReporter : public Reporter {
 public:
  base::Status Report(const base::Context& ctx, const BootstrapMetrics& metrics) override;
  bool enabled = true;
};

// Programming errors of registration (a second name, a registration after Start).
class RegistrationError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};


class BootstrapManager : public std::enable_shared_from_this<BootstrapManager> {
 public:
  static std::shared_ptr<BootstrapManager> NewBootstrapManager(common::logging::Logger logger, std::string productType,
                                                               std::string buildVersion);

  // Throws RegistrationError on a programming error.
  void MustRegister(ModulePtr module);
  base::Status Start(const base::Context& ctx, base::Duration limit);
  // Makes Start start the `first` modules at once and the others only once `release` is closed (or given a
  // value), so that what the first ones do is not slowed by the rest. A first module must not wait for one
  // of the others. Call before Start.
  void StartFirst(std::vector<ModuleName> first, base::Chan<bool> release);
  base::Status StartExternalModule(const base::Context& ctx, ModulePtr module, base::Duration limit);
  base::Status WaitForModule(const base::Context& ctx, const ModuleName& name);
  base::Status Stop(const base::Context& ctx);
  void RegisterDoneReport(const base::Context& ctx, base::Duration delay);

  std::string GetState(const ModuleName& name);
  bool IsModuleStarted(const ModuleName& name);
  BootstrapMetrics GetMetrics();
  void SetReporter(std::shared_ptr<Reporter> reporter);

 private:
  struct ModuleState;
  BootstrapManager() = default;
  void StartOne(const base::Context& ctx, const ModulePtr& module);
  void RecordFailure(const ModuleName& name, const base::Error& err, bool isTimeout);
  void RecordSuccess(const ModuleName& name);
  void MarkStarted(const ModuleName& name);
  std::vector<ModuleMetric> Snapshot();

  std::shared_mutex mu_;
  std::vector<ModulePtr> modules_;
  std::map<ModuleName, std::shared_ptr<ModuleState>> moduleStates_;
  BootstrapMetrics metrics_;
  std::shared_ptr<Reporter> reporter_;
  bool started_ = false;
  std::optional<base::TimePoint> doneTime_;
  std::vector<ModuleName> first_;
  std::optional<base::Chan<bool>> release_;
  common::logging::Logger logger_;
};

// The manager carried by the start context of every module started by Start.
base::Context WithManager(const base::Context& ctx, std::shared_ptr<BootstrapManager> manager);
std::shared_ptr<BootstrapManager> ManagerFromContext(const base::Context& ctx);

}  // namespace kemor::bootstrap
