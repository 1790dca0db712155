#pragma once
// profiler: the 30 s process statistics and the deep-profiling trigger with the engine's thresholds and
// its long-lived profiler (encrypted files under <cache>/profiler/performance, analysed, then deleted).

#include "base/context.h"
#include "base/result.h"

namespace kemor::bootstrap::modules {

base::Status StartProfilerModule(const base::Context& ctx);

}  // namespace kemor::bootstrap::modules
