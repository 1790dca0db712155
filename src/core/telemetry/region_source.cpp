#include "core/telemetry/region_source.h"

#include "base/hook.h"

namespace kemor::core::telemetry {
namespace {
base::Hook<RegionSource> g_regionSource;
}  // namespace

void SetRegionSource(RegionSource source) { g_regionSource.Set(std::move(source)); }

std::optional<RegionSnapshot> GetRegionSnapshot() {
  auto p = g_regionSource.Get();
  return p ? (*p)() : std::nullopt;
}

}  // namespace kemor::core::telemetry
