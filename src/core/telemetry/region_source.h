#pragma once
// The persisted region configuration as a record reports it. The configuration package starts its work
// through the guarded launcher, which reports through telemetry, so telemetry cannot read it directly:
// the configuration installs a source at start. Without one a record carries no region keys.

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kemor::core::telemetry {

struct RegionNode {
  std::string Region;
  std::string Endpoint;
};

struct RegionSnapshot {
  std::string CodebaseRegion;  // the region of the codebase data node; empty when there is none
  std::optional<RegionNode> CenterNode;
  std::optional<RegionNode> InferenceNode;
  std::optional<RegionNode> NesNode;
  std::map<std::string, RegionNode> DataNodes;  // by data kind
};

using RegionSource = std::function<std::optional<RegionSnapshot>()>;

// Installs (or, with an empty function, removes) the source.
void SetRegionSource(RegionSource source);
// The source's answer; none without a source or while no region configuration is persisted.
std::optional<RegionSnapshot> GetRegionSnapshot();

}  // namespace kemor::core::telemetry
