#pragma once
// Which remote service the engine talks to: the build's embedded environment configuration and an
// optional env.json of the installation.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "config/region_config.h"

namespace kemor::config {

struct RemoteConfig {
  std::string BigModelEndpoint;
  std::string QuestServerEndpoint;
  std::string OpenApiEndpoint;
  std::string InferApiEndpoint;
  std::string BigModelCookie;
  std::string BigModelHost;
  std::string LoginUrl;
  std::string AuthLoginUrl;
  std::string AuthLogoutUrl;
  std::string HeartbeatTag;
  std::string MessageEncode;
  std::string LoginEncode;
  bool operator==(const RemoteConfig&) const = default;
};

struct TruncateConfig {
  std::map<std::string, int64_t> ChunkLimits;
  // The limit of a prompt part, or -1.
  int64_t GetChunkLimit(const std::string& key) const;
};

struct EnvConfig {
  std::string OnPremise;
  RemoteConfig Remote;
  std::optional<RegionConfig> Region;
  TruncateConfig Truncate;
};

nlohmann::ordered_json RemoteConfigToJson(const RemoteConfig& r);
base::Result<RemoteConfig> RemoteConfigFromJson(const nlohmann::json& j);
base::Result<EnvConfig> EnvConfigFromJson(const nlohmann::json& j);

// The embedded flavour's configuration.
const EnvConfig& KemorEnvConfig();
void initEmbeddedConfig();
// Reads env.json (the envConfig flag's path, else <process folder>/bin/env.json).
void loadEnvConfig();
void loadEnvConfigFrom(const std::string& path);
// Sets Remote: the embedded flavour, or the whole remote_config of an env.json that has login_url.
void ConfigureRemoteConfig();

RemoteConfig Remote();
EnvConfig BundledEnvConfig();
RegionConfig BundledRegionConfig();
void SetBundledRegionConfig(RegionConfig rc);
// Replaces the build's environment configuration (the console sets its model endpoint from the region cache).
void SetBundledEnvConfig(EnvConfig e);
bool OnPremiseMode();
// Back to the state before start-up (tests and commands that load the configuration again).
void ResetEnvConfigState();

}  // namespace kemor::config
