#include "profiler-kit/callback/callback.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>

namespace kemor::profiler_kit::callback {

options::StopCallback AnalyzePerformanceOnStop(analyzer::AnalyzerOptions options) {
  const bool hasLogger = options.Log.has_value();
  auto a = std::make_shared<analyzer::Analyzer>(analyzer::NewAnalyzerWithOptions(std::move(options)));
  return [a, hasLogger](const options::FileMap& files, const std::optional<base::Error>&, base::Duration, options::StopReason) {
    auto results = a->AnalyzeFiles(files);
    if (!hasLogger || !results) return;
    for (const auto& [type, r] : *results) a->Options().Log->Info(fmt::format("performance {}, result: {}", type, r.String()));
  };
}

void CleanFiles(const options::FileMap& files, const std::optional<base::Error>&, base::Duration, options::StopReason) {
  for (const auto& [name, path] : files) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
}

options::StopCallback Chain(std::vector<options::StopCallback> callbacks) {
  return [callbacks = std::move(callbacks)](const options::FileMap& files, const std::optional<base::Error>& err,
                                            base::Duration d, options::StopReason r) {
    for (const auto& cb : callbacks)
      if (cb) cb(files, err, d, r);
  };
}

}  // namespace kemor::profiler_kit::callback
