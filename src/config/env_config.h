#pragma once
// Which remote service the engine talks to: the build's embedded environment configuration and an
// optional env.json of the installation.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "config/region_config.h"
#include "util/record.h"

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
  // The region-endpoint service the device kit's region is read from ("host[:port]" or an origin).
  std::string RegionEndpointHost;
  bool operator==(const RemoteConfig&) const = default;
  KEMOR_FIELDS(io("big_model_endpoint", s.BigModelEndpoint);
               io("quest_server_endpoint", s.QuestServerEndpoint);
               io("open_api_endpoint", s.OpenApiEndpoint);
               io("infer_api_endpoint", s.InferApiEndpoint);
               io("big_model_cookie", s.BigModelCookie);
               io("big_model_host", s.BigModelHost);
               io("login_url", s.LoginUrl);
               io("auth_login_url", s.AuthLoginUrl);
               io("auth_logout_url", s.AuthLogoutUrl);
               io("heartbeat_tag", s.HeartbeatTag);
               io("message_encode", s.MessageEncode);
               io("login_encode", s.LoginEncode);
               io.opt("region_endpoint_host", s.RegionEndpointHost);)
};
KEMOR_RECORD(RemoteConfig);

// Read tolerantly: limits that are not whole numbers are left out.
struct TruncateConfig {
  std::map<std::string, int64_t> ChunkLimits;
  // The limit of a prompt part, or -1.
  int64_t GetChunkLimit(const std::string& key) const;
  KEMOR_FIELDS(io("chunk_limits", s.ChunkLimits);)
};
KEMOR_RECORD(TruncateConfig);

struct EnvConfig {
  std::string OnPremise;
  RemoteConfig Remote;
  std::optional<RegionConfig> Region;
  TruncateConfig Truncate;
  KEMOR_FIELDS(io("on_premise", s.OnPremise);
               io("remote_config", s.Remote);
               io.opt("region_config", s.Region);
               io("truncate_config", s.Truncate);)
};
KEMOR_RECORD(EnvConfig);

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
