#include "profiler-kit/runtime/profile_builder.h"

#include <unordered_map>

#include "profiler-kit/runtime/runtime.h"

namespace kemor::profiler_kit::runtime {

pprof::Profile BuildStackProfile(const StackCounts& counts, std::vector<pprof::ValueType> sampleTypes,
                                 pprof::ValueType periodType, int64_t period,
                                 const std::function<std::vector<int64_t>(int64_t)>& values) {
  pprof::Profile p;
  p.SampleTypes = std::move(sampleTypes);
  p.PeriodType = std::move(periodType);
  p.Period = period;
  std::unordered_map<uintptr_t, uint64_t> locationOf;
  std::unordered_map<std::string, uint64_t> functionOf;
  for (const auto& [stack, n] : counts) {
    pprof::Sample sample;
    for (uintptr_t pc : stack) {
      auto [it, fresh] = locationOf.emplace(pc, p.Locations.size() + 1);
      if (fresh) {
        std::string name = SymbolName(pc);
        auto [fit, freshFn] = functionOf.emplace(name, p.Functions.size() + 1);
        if (freshFn) p.Functions.push_back({fit->second, name, name, "", 0});
        p.Locations.push_back({it->second, 0, pc, {{fit->second, 0}}});
      }
      sample.LocationIds.push_back(it->second);
    }
    sample.Values = values(n);
    p.Samples.push_back(std::move(sample));
  }
  return p;
}

}  // namespace kemor::profiler_kit::runtime
