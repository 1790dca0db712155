#pragma once
// Stop callbacks for a profiler: analyse a finished run's files and log each summary; delete the files.

#include "profiler-kit/analyzer/analyzer.h"
#include "profiler-kit/options/options.h"

namespace kemor::profiler_kit::callback {

// Builds the analyzer now; logs "performance <type>, result: <summary>" at info level per analysed file
// when the options have a logger.
options::StopCallback AnalyzePerformanceOnStop(analyzer::AnalyzerOptions options);
// Deletes every file of the map; failures are ignored.
void CleanFiles(const options::FileMap& files, const std::optional<base::Error>& err, base::Duration duration,
                options::StopReason reason);
// Runs the callbacks one after another.
options::StopCallback Chain(std::vector<options::StopCallback> callbacks);

}  // namespace kemor::profiler_kit::callback
