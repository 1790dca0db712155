#pragma once
// Preferred service endpoints per role, as the client cache, client.json and env.json carry them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "util/record.h"

namespace kemor::config {

struct EndpointConfig {
  std::string Region;
  std::string Endpoint;
  int64_t Latency = 0;
  bool operator==(const EndpointConfig&) const = default;
  KEMOR_FIELDS(io.opt("region", s.Region); io("endpoint", s.Endpoint); io("latency", s.Latency);)
};
KEMOR_RECORD(EndpointConfig);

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

  KEMOR_FIELDS(io.opt("preferredOpenApi", s.PreferredOpenApi);
               io.opt("preferredCenterNode", s.PreferredCenterNode);
               io.opt("preferredDataNodeMap", s.PreferredDataNodeMap);
               io.opt("preferredInferenceNode", s.PreferredInferenceNode);
               io.opt("preferredNesNode", s.PreferredNesNode);)
};
KEMOR_RECORD(RegionConfig);

}  // namespace kemor::config
