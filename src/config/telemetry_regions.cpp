#include "config/telemetry_regions.h"

#include "config/client_cache.h"
#include "core/telemetry/region_source.h"

namespace kemor::config {
namespace {

core::telemetry::RegionNode ReportedNode(const EndpointConfig& e) { return {e.Region, e.Endpoint}; }

std::optional<core::telemetry::RegionNode> ReportedNode(const std::optional<EndpointConfig>& e) {
  if (!e) return std::nullopt;
  return ReportedNode(*e);
}

std::optional<core::telemetry::RegionSnapshot> PersistedRegions() {
  auto cache = PersistentCache();
  auto rc = cache ? cache->GetRegionConfig() : nullptr;
  if (!rc) return std::nullopt;
  core::telemetry::RegionSnapshot s;
  if (auto codebase = rc->GetCodebaseRegion()) s.CodebaseRegion = codebase->Region;
  s.CenterNode = ReportedNode(rc->PreferredCenterNode);
  s.InferenceNode = ReportedNode(rc->PreferredInferenceNode);
  s.NesNode = ReportedNode(rc->PreferredNesNode);
  for (const auto& [kind, node] : rc->PreferredDataNodeMap) {
    if (node) s.DataNodes.emplace(kind, ReportedNode(*node));
  }
  return s;
}

}  // namespace

void InstallTelemetryRegionSource() { core::telemetry::SetRegionSource(PersistedRegions); }

}  // namespace kemor::config
