#include "core/telemetry/region_source.h"

#include <memory>
#include <mutex>

namespace kemor::core::telemetry {
namespace {
std::mutex g_regionSourceMu;
std::shared_ptr<const RegionSource> g_regionSource;
}  // namespace

void SetRegionSource(RegionSource source) {
  auto p = source ? std::make_shared<const RegionSource>(std::move(source)) : nullptr;
  std::lock_guard lock(g_regionSourceMu);
  g_regionSource = std::move(p);
}

std::optional<RegionSnapshot> GetRegionSnapshot() {
  std::shared_ptr<const RegionSource> p;
  {
    std::lock_guard lock(g_regionSourceMu);
    p = g_regionSource;
  }
  // Called outside the lock: the source takes the cache's lock.
  return p ? (*p)() : std::nullopt;
}

}  // namespace kemor::core::telemetry
