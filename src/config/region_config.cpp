#include "config/region_config.h"

#include <algorithm>

#include "util/json_read.h"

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

nlohmann::ordered_json EndpointConfigToJson(const EndpointConfig& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!e.Region.empty()) j["region"] = e.Region;
  j["endpoint"] = e.Endpoint;
  j["latency"] = e.Latency;
  return j;
}

base::Result<EndpointConfig> EndpointConfigFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return base::Fail(std::string("endpoint config must be an object"));
  EndpointConfig e;
  KEMOR_TRY(util::jsonread::String(j, "region", e.Region));
  KEMOR_TRY(util::jsonread::String(j, "endpoint", e.Endpoint));
  KEMOR_TRY(util::jsonread::Int(j, "latency", e.Latency));
  return e;
}

nlohmann::ordered_json RegionConfigToJson(const RegionConfig& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (r.PreferredOpenApi) j["preferredOpenApi"] = EndpointConfigToJson(*r.PreferredOpenApi);
  if (r.PreferredCenterNode) j["preferredCenterNode"] = EndpointConfigToJson(*r.PreferredCenterNode);
  if (!r.PreferredDataNodeMap.empty()) {
    auto& m = j["preferredDataNodeMap"] = nlohmann::ordered_json::object();
    for (const auto& [k, v] : r.PreferredDataNodeMap) m[k] = v ? EndpointConfigToJson(*v) : nlohmann::ordered_json();
  }
  if (r.PreferredInferenceNode) j["preferredInferenceNode"] = EndpointConfigToJson(*r.PreferredInferenceNode);
  if (r.PreferredNesNode) j["preferredNesNode"] = EndpointConfigToJson(*r.PreferredNesNode);
  return j;
}

base::Result<RegionConfig> RegionConfigFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return base::Fail(std::string("region config must be an object"));
  RegionConfig r;
  auto one = [&](const char* key, std::optional<EndpointConfig>& out) -> base::Status {
    const auto* v = util::jsonread::Find(j, key);
    if (!v || v->is_null()) return base::Ok();
    auto e = EndpointConfigFromJson(*v);
    if (!e) return base::Fail(e.error());
    out = *e;
    return base::Ok();
  };
  KEMOR_TRY(one("preferredOpenApi", r.PreferredOpenApi));
  KEMOR_TRY(one("preferredCenterNode", r.PreferredCenterNode));
  KEMOR_TRY(one("preferredInferenceNode", r.PreferredInferenceNode));
  KEMOR_TRY(one("preferredNesNode", r.PreferredNesNode));
  if (const auto* m = util::jsonread::Find(j, "preferredDataNodeMap"); m && !m->is_null()) {
    if (!m->is_object()) return base::Fail(std::string("preferredDataNodeMap must be an object"));
    for (auto it = m->begin(); it != m->end(); ++it) {
      if (it->is_null()) {
        r.PreferredDataNodeMap[it.key()] = std::nullopt;
        continue;
      }
      auto e = EndpointConfigFromJson(*it);
      if (!e) return base::Fail(e.error());
      r.PreferredDataNodeMap[it.key()] = *e;
    }
  }
  return r;
}

}  // namespace kemor::config
