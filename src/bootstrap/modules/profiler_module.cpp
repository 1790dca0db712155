#include "bootstrap/modules/profiler_module.h"

#include <filesystem>

#include "common/logging/slog_adapter.h"
#include "common/profiling/trigger.h"
#include "core/profiler/profile_key.h"
#include "profiler-kit/callback/callback.h"
#include "profiler-kit/profiler/profiler.h"

namespace kemor::bootstrap::modules {

base::Status StartProfilerModule(const base::Context&) {
  namespace profiling = common::profiling;
  namespace kit = profiler_kit;
  auto log = common::logging::Named("|Profiling|");
  auto slog = common::logging::NewSlogAdapterFromSugared(log);
  constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
  std::vector<profiling::Option> opts = {
      profiling::WithLogger(log), profiling::WithEnabledDeepProfiling(true),
      profiling::WithThresholdConfig({50, 90.0 * profiling::LogicalCpus(), kGiB, kGiB})};
  if (auto key = core::profiler::ProfileKey(); key) {
    kit::profiler::Config c;
    c.Enabled = true;
    c.OutputDir = (std::filesystem::path(core::profiler::ProfilerFolder()) / "performance").string();
    c.FilePrefix = "perf";
    c.EnableTrace = false;
    c.EnableGC = false;
    c.GCSampleInterval = std::chrono::milliseconds(200);
    c.Log = slog;
    c.EncryptionConfig = std::make_shared<kit::crypto::EncryptionConfig>(kit::crypto::EncryptionConfig{true, *key});
    auto profiler = kit::profiler::Profiler::NewProfilerWithConfig(std::move(c));
    profiler->Enable();
    kit::analyzer::AnalyzerOptions a;
    a.EncryptionKey = *key;
    a.Log = slog;
    a.TopN = 10;
    opts.push_back(profiling::WithDeepProfiler(profiling::AsDeepProfiler(profiler)));
    opts.push_back(profiling::WithDeepProfilerCallback(
        kit::callback::Chain({kit::callback::AnalyzePerformanceOnStop(std::move(a)), kit::callback::CleanFiles})));
  } else {
    log.Errorf("no profile key, deep profiling records nothing: {}", key.error().String());
  }
  opts.push_back(profiling::WithDeepProfilingCooldown(std::chrono::seconds(300)));
  profiling::Initialize(opts);
  return base::Ok();
}

}  // namespace kemor::bootstrap::modules
