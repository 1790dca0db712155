#pragma once
// temporary: replaced by the real package.
// The least of the engine's version and build facts, IDE registry, remote request building, feature
// flags, region cache, unified errors and general utilities that telemetry, the guarded launcher and
// call monitoring read. Each block names the package that will own it.

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "common/remoting/client/client_manager.h"
#include "common/remoting/client/http.h"

namespace kemor::core::telemetry::deps {

// --- engine start-up (definition / global) ---
struct IdeConfig {
  std::string IdeSeries, IdePlatform, IdeVersion, PluginVersion, PluginPublisher, PluginName, AppRoot;
};
void to_json(nlohmann::ordered_json& j, const IdeConfig& c);
// The caller's IDE configuration, from the request context's key of the dispatch.
std::optional<IdeConfig> IdeConfigFromContext(const base::Context& ctx);
// The process-wide registry from IDE platform to configuration.
void RegisterIdeInfo(const std::string& platform, IdeConfig config);
std::optional<IdeConfig> FirstIdeInfo();
void ClearIdeInfo();

// The "chat/finish" request record.
struct ChatFinish {
  std::string RequestId;
  std::string Reason;
  int StatusCode = 0;
};

// --- remote access (remoting, config) ---
// The process-wide client manager.
std::shared_ptr<common::remoting::client::ClientManager> ClientManagerInstance();
// Where requests to the remote service go (the real layer routes by region and signs).
void SetRemoteEndpoint(std::string endpoint);
// A POST request of the JSON body to the remote endpoint serving path.
base::Result<common::remoting::client::Request> BuildBigModelSignRequest(const std::string& method, const std::string& path,
                                                                         const std::string& json_body);

// Feature flags by scope.
base::Result<std::string> GetExperimentTypeByIdeConfig(const IdeConfig& c);
std::map<std::string, nlohmann::json> GetExperimentConfigs(const std::string& scope);
void SetExperimentConfigs(const std::string& scope, std::map<std::string, nlohmann::json> flags);

struct EndpointConfig {
  std::string Region, Endpoint;
  int64_t Latency = 0;
};
struct RegionConfig {
  std::optional<EndpointConfig> PreferredCenterNode, PreferredInferenceNode, PreferredNesNode;
  std::map<std::string, EndpointConfig> PreferredDataNodeMap;
  std::optional<std::string> CodebaseRegion;
};
std::optional<RegionConfig> GetRegionConfig();
void SetRegionConfig(std::optional<RegionConfig> c);
std::optional<std::string> GetCodebaseRegion();

// --- errors (core/errors) ---
struct Error {
  int Code = 0;
  std::string Message;
  std::vector<std::string> Details;
};
Error ErrRequestTimeout();
struct TimeoutError {
  std::string Msg;
  int Code = 0;
};
// The unified form of an error: a timeout (payload, "timeout" or "no such host" in the text) is
// 10408 "timeout"; anything else 10500 with the error's text.
std::optional<Error> ToZarnError(const std::optional<base::Error>& err);

// --- general utilities (util) ---
// The machine id, computed once and held.
std::string GetMachineId(bool use_held = true);
template <class T>
std::string ToJsonStr(const T& v) {
  try {
    return nlohmann::ordered_json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace kemor::core::telemetry::deps
