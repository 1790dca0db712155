#include "bootstrap/bootstrap.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "base/chan.h"
#include "base/duration.h"
#include "base/task_pool.h"
#include "base/wait_group.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/trace/trace.h"
#include "global/platform.h"

namespace kemor::bootstrap {

namespace {
const base::ContextKey<std::shared_ptr<BootstrapManager>> kManagerKey{"bootstrapManager"};

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? " " : "") + names[i];
  return out + "]";
}

int64_t Millis(base::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }
}  // namespace

struct BootstrapManager::ModuleState {
  std::string state{StateIdle};
  base::Chan<bool> startChan;  // closed once the module has started or failed
  bool started = false;
  std::optional<base::TimePoint> startTime;
  std::optional<base::TimePoint> endTime;
  std::optional<base::Error> err;
};

int64_t BootstrapMetrics::GetTimeoutCount() const {
  int64_t n = 0;
  for (const auto& m : ModuleMetrics) n += m.State == StateFailed && m.IsTimeout;
  return n;
}

std::map<std::string, std::string> BuildMetricsEventData(const BootstrapMetrics& m) {
  std::map<std::string, std::string> data{
      {"total_duration", std::to_string(Millis(m.TotalDuration))},
      {"total_modules", std::to_string(m.TotalModules)},
      {"success_modules", std::to_string(m.SuccessModules)},
      {"failed_modules", std::to_string(m.FailedModules)},
      {"timeout_modules", std::to_string(m.GetTimeoutCount())},
      {"product", m.ProductType},
      {"version", m.BuildVersion},
  };
  if (m.FailedModules > 0) {
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    std::string names;
    for (const auto& mm : m.ModuleMetrics) {
      if (mm.State != StateFailed) continue;
      details[mm.Name] = {{"name", mm.Name}, {"error", mm.Error}, {"duration_ms", Millis(mm.Duration)}, {"is_timeout", mm.IsTimeout}};
      if (!names.empty()) names += ", ";
      names += mm.Name + (mm.IsTimeout ? "(timeout)" : "");
    }
    if (!names.empty()) {
      data["failed_details"] = details.dump();
      data["failed_module_names"] = names;
    }
  }
  return data;
}

base::Status VEXUMReporter::Report(const base::Context& ctx, const BootstrapMetrics& metrics) {
  if (!enabled) return base::Ok();
  BootstrapMetrics copy = metrics;
  core::stable::GoSafe(ctx, [copy] { core::telemetry::Report("bootstrap_metrics", core::trace::NewTraceId(), BuildMetricsEventData(copy)); },
                  core::stable::SceneBootstrap);
  return base::Ok();
}

base::Context WithManager(const base::Context& ctx, std::shared_ptr<BootstrapManager> manager) {
  return base::WithValue(ctx, kManagerKey, std::move(manager));
}

std::shared_ptr<BootstrapManager> ManagerFromContext(const base::Context& ctx) {
  const auto* m = ctx.Value(kManagerKey);
  return m ? *m : nullptr;
}

std::shared_ptr<BootstrapManager> BootstrapManager::NewBootstrapManager(common::logging::Logger logger, std::string productType,
                                                                        std::string buildVersion) {
  std::shared_ptr<BootstrapManager> m(new BootstrapManager());
  m->logger_ = std::move(logger);
  m->metrics_.StartTime = base::Now();
  m->metrics_.OS = global::CurrentPlatform().OS;
  m->metrics_.Arch = global::CurrentPlatform().Arch;
  m->metrics_.ProductType = std::move(productType);
  m->metrics_.BuildVersion = std::move(buildVersion);
  m->reporter_ = std::make_shared<VEXUMReporter>();
  return m;
}

void BootstrapManager::SetReporter(std::shared_ptr<Reporter> reporter) {
  std::unique_lock lock(mu_);
  reporter_ = std::move(reporter);
}

void BootstrapManager::MustRegister(ModulePtr module) {
  std::unique_lock lock(mu_);
  if (started_) {
    logger_.Error("Cannot register module after bootstrap has started");
    throw RegistrationError("Cannot register module after bootstrap has started");
  }
  ModuleName name = module->Name();
  if (moduleStates_.count(name)) {
    std::string msg = fmt::format("Module {} already registered", name);
    logger_.Error(msg);
    throw RegistrationError(msg);
  }
  modules_.push_back(std::move(module));
  moduleStates_[name] = std::make_shared<ModuleState>();
  ++metrics_.TotalModules;
}

void BootstrapManager::RecordFailure(const ModuleName& name, const base::Error& err, bool /*isTimeout*/) {
  std::unique_lock lock(mu_);
  auto& st = moduleStates_[name];
  if (!st) st = std::make_shared<ModuleState>();
  st->state = StateFailed;
  st->endTime = base::Now();
  st->err = err;
  ++metrics_.FailedModules;
  logger_.Warnf("Module {} start failed: {}", name, err.String());
}

void BootstrapManager::RecordSuccess(const ModuleName& name) {
  std::unique_lock lock(mu_);
  auto& st = moduleStates_[name];
  st->state = StateRunning;
  st->endTime = base::Now();
  ++metrics_.SuccessModules;
}

void BootstrapManager::MarkStarted(const ModuleName& name) {
  std::unique_lock lock(mu_);
  auto& st = moduleStates_[name];
  if (st->started) return;
  st->started = true;
  st->startChan.Close();
}

void BootstrapManager::StartOne(const base::Context& ctx, const ModulePtr& module) {
  ModuleName name = module->Name();
  base::TimePoint begin = base::Now();
  {
    std::unique_lock lock(mu_);
    moduleStates_[name]->startTime = begin;
    moduleStates_[name]->state = StateStarting;
  }
  try {
    auto st = module->Start(WithManager(ctx, shared_from_this()));
    if (!st) {
      RecordFailure(name, st.error(), false);
      logger_.Warnf("Module {} start failed: {}, continuing...", name, st.error().String());
    } else {
      RecordSuccess(name);
      logger_.Infof("Module {} started successfully in {}", name, base::FormatDuration(base::Now() - begin));
    }
  } catch (...) {
    std::string v = core::errors::GetRecoverMessage(std::current_exception());
    RecordFailure(name, base::Errorf("module panic: {}", v), false);
    logger_.Errorf("Module {} panic: {}, continuing...", name, v);
  }
  MarkStarted(name);
}

void BootstrapManager::StartFirst(std::vector<ModuleName> first, base::Chan<bool> release) {
  std::unique_lock lock(mu_);
  first_ = std::move(first);
  release_ = std::move(release);
}

base::Status BootstrapManager::Start(const base::Context& ctx, base::Duration limit) {
  std::vector<ModulePtr> modules;
  std::vector<ModuleName> first;
  std::optional<base::Chan<bool>> release;
  {
    std::unique_lock lock(mu_);
    started_ = true;
    metrics_.StartTime = base::Now();
    modules = modules_;
    first = first_;
    release = release_;
  }
  logger_.Infof("Starting bootstrap module (timeout: {})", base::FormatDuration(limit));

  auto join = std::make_shared<base::WaitGroup>();
  join->Add(static_cast<int64_t>(modules.size()));
  auto self = shared_from_this();
  auto launch = [self, ctx, join](const ModulePtr& m) {
    core::stable::GoSafe(ctx, [self, ctx, m, join] {
      self->StartOne(ctx, m);
      join->Done();
    }, core::stable::SceneBootstrap);
  };
  auto [limitCtx, cancelLimit] = base::WithTimeout(base::Background(), limit);
  std::vector<ModulePtr> held;
  for (const auto& m : modules) {
    if (release && std::find(first.begin(), first.end(), m->Name()) == first.end()) {
      held.push_back(m);
    } else {
      launch(m);
    }
  }
  if (!held.empty()) {
    core::stable::GoSafe(ctx, [release = *release, limitCtx = limitCtx, held = std::move(held), launch]() mutable {
      if (auto r = release.Recv(limitCtx); !r && !r.error().Is(base::ErrClosed)) return;  // Start gave up
      // A release that comes once Start has given up starts nothing, even when both are seen at once.
      if (limitCtx.Done()) return;
      for (const auto& m : held) launch(m);
    }, core::stable::SceneBootstrap);
  }
  const bool done = join->Wait(limitCtx);
  cancelLimit();

  if (done) {
    std::vector<std::string> failed;
    int64_t failedCount, successCount;
    {
      std::unique_lock lock(mu_);
      doneTime_ = base::Now();
      failedCount = metrics_.FailedModules;
      successCount = metrics_.SuccessModules;
      for (auto& [n, st] : moduleStates_) {
        if (st->state == StateFailed) failed.push_back(n);
      }
    }
    if (failedCount > 0) {
      return base::Failf("bootstrap failed: {} module(s) failed to start: {}", failedCount, JoinNames(failed));
    }
    logger_.Infof("Base modules started (Success: {}, Failed: {})", successCount, failedCount);
    return base::Ok();
  }
  std::vector<std::string> pending;
  {
    std::shared_lock lock(mu_);
    for (auto& [n, st] : moduleStates_) {
      if (!st->started) pending.push_back(n);
    }
  }
  return base::Failf("bootstrap timeout after {}, pending modules: {}", base::FormatDuration(limit), JoinNames(pending));
}

base::Status BootstrapManager::StartExternalModule(const base::Context& ctx, ModulePtr module, base::Duration limit) {
  ModuleName name = module->Name();
  try {
    base::TimePoint begin = base::Now();
    {
      std::unique_lock lock(mu_);
      if (!moduleStates_.count(name)) {
        moduleStates_[name] = std::make_shared<ModuleState>();
        ++metrics_.TotalModules;
      }
      moduleStates_[name]->startTime = begin;
      moduleStates_[name]->state = StateStarting;
    }
    logger_.Infof("Starting external module: {}", name);
    auto [mctx, cancel] = base::WithTimeout(ctx, limit);
    base::Chan<base::Status> done(1);
    base::Go([module, mctx = mctx, done]() mutable {
      base::Status st;
      try {
        st = module->Start(mctx);
      } catch (...) {
        st = base::Failf("module panic: {}", core::errors::GetRecoverMessage(std::current_exception()));
      }
      done.TrySend(std::move(st));
    });
    std::optional<base::Status> got;
    if (auto r = done.Recv(mctx)) got = std::move(*r);
    cancel();
    if (!got) {
      base::Error err = base::Errorf("start timeout after {}", base::FormatDuration(limit));
      RecordFailure(name, err, true);
      logger_.Warnf("External module {} start timeout after {}", name, base::FormatDuration(limit));
      MarkStarted(name);
      return base::Fail(err);
    }
    if (!*got) {
      RecordFailure(name, got->error(), false);
      logger_.Warnf("External module {} start failed: {}", name, got->error().String());
      MarkStarted(name);
      return *got;
    }
    RecordSuccess(name);
    logger_.Infof("External module {} started successfully in {}", name, base::FormatDuration(base::Now() - begin));
    MarkStarted(name);
    return base::Ok();
  } catch (...) {
    std::string v = core::errors::GetRecoverMessage(std::current_exception());
    base::Error err = base::Errorf("module panic: {}", v);
    RecordFailure(name, err, false);
    logger_.Errorf("External module {} panic: {}", name, v);
    MarkStarted(name);
    return base::Fail(err);
  }
}

base::Status BootstrapManager::WaitForModule(const base::Context& ctx, const ModuleName& name) {
  std::shared_ptr<ModuleState> st;
  {
    std::shared_lock lock(mu_);
    auto it = moduleStates_.find(name);
    if (it == moduleStates_.end()) return base::Failf("module {} not registered", name);
    st = it->second;
  }
  auto judge = [&]() -> base::Status {
    std::shared_lock lock(mu_);
    if (st->state == StateFailed) return base::Failf("dependent module {} failed to start", name);
    return base::Ok();
  };
  {
    std::shared_lock lock(mu_);
    if (st->started) {
      lock.unlock();
      return judge();
    }
  }
  if (auto r = st->startChan.Recv(ctx); !r && !r.error().Is(base::ErrClosed)) {
    return base::Fail(ctx.Err().value_or(base::ErrCanceled).Wrap(fmt::format("wait for module {} timeout", name)));
  }
  return judge();
}

base::Status BootstrapManager::Stop(const base::Context& ctx) {
  std::vector<ModulePtr> modules;
  {
    std::shared_lock lock(mu_);
    modules = modules_;
  }
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
    ModuleName name = (*it)->Name();
    {
      std::shared_lock lock(mu_);
      if (moduleStates_[name]->state != StateRunning) continue;
    }
    base::Status st;
    try {
      st = (*it)->Stop(ctx);
    } catch (...) {
      st = base::Failf("module panic: {}", core::errors::GetRecoverMessage(std::current_exception()));
    }
    if (!st) {
      logger_.Warnf("Module {} stop failed: {}", name, st.error().String());
      continue;
    }
    {
      std::unique_lock lock(mu_);
      moduleStates_[name]->state = StateStopped;
    }
    logger_.Infof("Module {} stopped successfully", name);
  }
  return base::Ok();
}

std::string BootstrapManager::GetState(const ModuleName& name) {
  std::shared_lock lock(mu_);
  auto it = moduleStates_.find(name);
  return it == moduleStates_.end() ? std::string(StateIdle) : it->second->state;
}

bool BootstrapManager::IsModuleStarted(const ModuleName& name) {
  std::shared_lock lock(mu_);
  auto it = moduleStates_.find(name);
  return it != moduleStates_.end() && it->second->started;
}

std::vector<ModuleMetric> BootstrapManager::Snapshot() {
  std::shared_lock lock(mu_);
  std::vector<ModuleMetric> out;
  base::TimePoint now = base::Now();
  for (auto& [name, st] : moduleStates_) {
    ModuleMetric m{name, st->state, base::Duration(0), "", !st->started};
    if (st->started) {
      if (st->startTime && st->endTime) m.Duration = *st->endTime - *st->startTime;
      if (st->err) m.Error = st->err->String();
    } else {
      m.Duration = now - (st->startTime ? *st->startTime : metrics_.StartTime);
      m.Error = fmt::format("still starting after {}", base::FormatDuration(m.Duration));
    }
    out.push_back(std::move(m));
  }
  return out;
}

BootstrapMetrics BootstrapManager::GetMetrics() {
  std::shared_lock lock(mu_);
  return metrics_;
}

void BootstrapManager::RegisterDoneReport(const base::Context& ctx, base::Duration delay) {
  auto self = shared_from_this();
  core::stable::GoSafe(ctx, [self, ctx, delay] {
    if (delay > base::Duration(0)) {
      self->logger_.Infof("Will report bootstrap metrics after {}", base::FormatDuration(delay));
      if (!base::SleepFor(ctx, delay)) return;
    }
    auto snapshot = self->Snapshot();
    std::vector<std::string> pending;
    for (const auto& m : snapshot) {
      if (m.IsTimeout) pending.push_back(m.Name);
    }
    if (!pending.empty()) {
      self->logger_.Warnf("Pending modules ({}) recorded as timeout (still starting): {}", pending.size(), JoinNames(pending));
    }
    BootstrapMetrics copy;
    std::shared_ptr<Reporter> reporter;
    {
      std::unique_lock lock(self->mu_);
      self->metrics_.TotalDuration = (self->doneTime_ ? *self->doneTime_ : base::Now()) - self->metrics_.StartTime;
      self->metrics_.ModuleMetrics = snapshot;
      copy = self->metrics_;
      reporter = self->reporter_;
    }
    self->logger_.Infof("All modules started in {} (Total: {}, Success: {}, Failed: {})", base::FormatDuration(copy.TotalDuration),
                        copy.TotalModules, copy.SuccessModules, copy.FailedModules);
    std::string details;
    for (const auto& m : snapshot) {
      details += fmt::format("{{Name:{} State:{} Duration:{} Error:{} IsTimeout:{}}} ", m.Name, m.State, base::FormatDuration(m.Duration),
                             m.Error, m.IsTimeout);
    }
    self->logger_.Infof("All modules start details: [{}]", details);
    if (reporter) {
      core::stable::GoSafe(ctx, [self, reporter, ctx, copy] {
        if (auto st = reporter->Report(ctx, copy); !st) self->logger_.Warnf("Failed to report bootstrap metrics: {}", st.error().String());
      }, core::stable::SceneBootstrap);
    }
  }, core::stable::SceneBootstrap);
}

}  // namespace kemor::bootstrap
