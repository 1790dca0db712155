#include "config/region_config.h"

#include <algorithm>

#include "util/record_io.h"

namespace kemor::config {
namespace {
bool EqualFold(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
const EndpointConfig* DataNode(const RegionConfig& r, const std::string& kind) {
  for (const auto& [k, v] : r.PreferredDataNodeMap) {
    if (v && EqualFold(k, kind)) return &*v;
  }
  return nullptr;
}
}  // namespace

std::string RegionConfig::GetCodebaseEndpoint() const {
  const auto* n = DataNode(*this, DataNodeCodebase);
  return n ? n->Endpoint : std::string();
}
std::optional<EndpointConfig> RegionConfig::GetCodebaseRegion() const {
  const auto* n = DataNode(*this, DataNodeCodebase);
  return n ? std::optional(*n) : std::nullopt;
}
std::string RegionConfig::GetQtsEndpoint() const {
  const auto* n = DataNode(*this, DataNodeRemoteAgent);
  return n ? n->Endpoint : std::string();
}
bool RegionConfig::IsRemoteAgentEndpointAvailable() const {
  const auto* n = DataNode(*this, DataNodeRemoteAgent);
  return n && !n->Endpoint.empty();
}

KEMOR_RECORD_JSON_FILE(EndpointConfig, "endpoint config must be an object")
KEMOR_RECORD_JSON_FILE(RegionConfig, "region config must be an object")

}  // namespace kemor::config
