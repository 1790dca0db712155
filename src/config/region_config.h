#pragma once
// Preferred service endpoints per role, as the client cache, client.json and env.json carry them.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"

namespace kemor::config {

struct EndpointConfig {
  std::string Region;
  std::string Endpoint;
  int64_t Latency = 0;
  bool operator==(const EndpointConfig&) const = default;
};

inline constexpr const char* DataNodeCodebase = "codebase";
inline constexpr const char* DataNodeRemoteAgent = "remote_agent";

struct RegionConfig {
  std::optional<EndpointConfig> PreferredOpenApi;
  std::optional<EndpointConfig> PreferredCenterNode;
  // Data nodes by kind; an entry without a value is kept as nullopt.
  std::map<std::string, std::optional<EndpointConfig>> PreferredDataNodeMap;
  std::optional<EndpointConfig> PreferredInferenceNode;
  std::optional<EndpointConfig> PreferredNesNode;
  bool operator==(const RegionConfig&) const = default;

  std::string GetCodebaseEndpoint() const;
  std::optional<EndpointConfig> GetCodebaseRegion() const;
  std::string GetQtsEndpoint() const;
  bool IsRemoteAgentEndpointAvailable() const;
};

nlohmann::ordered_json EndpointConfigToJson(const EndpointConfig& e);
base::Result<EndpointConfig> EndpointConfigFromJson(const nlohmann::json& j);
nlohmann::ordered_json RegionConfigToJson(const RegionConfig& r);
base::Result<RegionConfig> RegionConfigFromJson(const nlohmann::json& j);

}  // namespace kemor::config
