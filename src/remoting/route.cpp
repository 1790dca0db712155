#include "remoting/route.h"

#include <memory>
#include <optional>

#include "common/logging/logging.h"
#include "config/client_cache.h"
#include "config/env_config.h"
#include "config/region_config.h"
#include "remoting/api/api_path.h"

namespace kemor::remoting {
namespace lg = common::logging;

namespace {
enum class Role { Center, Infer, Nes };

std::string SavedEndpoint(const std::optional<config::EndpointConfig>& e) { return e ? e->Endpoint : ""; }

std::string RoleEndpoint(Role t) {
  config::RegionConfig fixed = config::BundledRegionConfig();
  std::shared_ptr<const config::RegionConfig> saved;
  if (auto cache = config::PersistentCache()) saved = cache->GetRegionConfig();
  const std::optional<config::EndpointConfig>* fx = t == Role::Center  ? &fixed.PreferredCenterNode
                                                    : t == Role::Infer ? &fixed.PreferredInferenceNode
                                                                       : &fixed.PreferredNesNode;
  std::string ep;
  if (fx->has_value()) {
    ep = (*fx)->Endpoint;
  } else if (saved) {
    ep = SavedEndpoint(t == Role::Center  ? saved->PreferredCenterNode
                       : t == Role::Infer ? saved->PreferredInferenceNode
                                          : saved->PreferredNesNode);
  }
  if (!ep.empty()) return ep;
  if (t == Role::Nes) return RoleEndpoint(Role::Infer);
  return config::Remote().BigModelEndpoint;
}

std::string DataEndpoint(const std::string& kind) {
  config::RegionConfig fixed = config::BundledRegionConfig();
  std::map<std::string, std::optional<config::EndpointConfig>> m = fixed.PreferredDataNodeMap;
  if (m.empty()) {
    if (auto cache = config::PersistentCache()) {
      if (auto saved = cache->GetPreferredDataNodeMap()) m = *saved;
    }
  }
  auto it = m.find(kind);
  if (it == m.end() || !it->second) return "";
  return it->second->Endpoint;
}
}  // namespace

std::pair<std::string, std::string> routeEndpoint(const std::string& url_path, const std::string& route_type) {
  if (route_type == "infer") return {RoleEndpoint(Role::Infer), "infer"};
  if (route_type == "center") return {RoleEndpoint(Role::Center), "center"};
  int type = 0;
  if (auto p = api::GlobalAPIPathRegistry().GetMatchedPath(url_path)) {
    type = p->URLType;
  } else {
    lg::Warnf("not matched url pattern. urlPath: {}", url_path);
  }
  switch (type) {
    case api::URLTypeCenter: return {RoleEndpoint(Role::Center), "center"};
    case api::URLTypeInfer: return {RoleEndpoint(Role::Infer), "infer"};
    case api::URLTypeNes: return {RoleEndpoint(Role::Nes), "nes"};
    case api::URLTypeCodebaseData: return {DataEndpoint(config::DataNodeCodebase), "codebase"};
    case api::URLTypeRemoteAgent: {
      std::string q = config::Remote().QuestServerEndpoint;
      if (q.empty()) {
        lg::Error("route quest server fail. endpoint is empty, route default.");
        q = DataEndpoint(config::DataNodeRemoteAgent);
      }
      return {q, "remote_agent"};
    }
    default: return {RoleEndpoint(Role::Infer), "unknown"};
  }
}

}  // namespace kemor::remoting
