#pragma once
// Builds a profile from counted stacks: one location per address, one function per symbol name.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "profiler-kit/pprof/profile.h"

namespace kemor::profiler_kit::runtime {

// Stack (innermost first) -> how often it was seen.
using StackCounts = std::map<std::vector<uintptr_t>, int64_t>;

pprof::Profile BuildStackProfile(const StackCounts& counts, std::vector<pprof::ValueType> sampleTypes,
                                 pprof::ValueType periodType, int64_t period,
                                 const std::function<std::vector<int64_t>(int64_t)>& values);

}  // namespace kemor::profiler_kit::runtime
