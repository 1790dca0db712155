// temporary: replaced by the real package.
#include "core/telemetry/standin_deps.h"

#include <sys/utsname.h>

#include <mutex>

#include "common/device/device.h"
#include "definition/records.h"

namespace kemor::core::telemetry::deps {
namespace {
std::mutex g_mu;
std::map<std::string, IdeConfig> g_ide;
std::string g_endpoint;
std::map<std::string, std::map<std::string, nlohmann::json>> g_flags;
std::optional<RegionConfig> g_region;
std::string g_machine_id;
}  // namespace

void to_json(nlohmann::ordered_json& j, const IdeConfig& c) {
  j = nlohmann::ordered_json::object();
  auto put = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  put("ideSeries", c.IdeSeries);
  put("idePlatform", c.IdePlatform);
  put("ideVersion", c.IdeVersion);
  put("pluginVersion", c.PluginVersion);
  put("pluginPublisher", c.PluginPublisher);
  put("pluginName", c.PluginName);
  put("appRoot", c.AppRoot);
}

std::optional<IdeConfig> IdeConfigFromContext(const base::Context& ctx) {
  const definition::IdeConfig* c = ctx.Value(definition::kContextKeyIdeConfig);
  if (c == nullptr) return std::nullopt;
  return IdeConfig{c->ideSeries, c->idePlatform, c->ideVersion, c->pluginVersion, c->pluginPublisher, c->pluginName,
                   c->appRoot};
}

void RegisterIdeInfo(const std::string& platform, IdeConfig config) {
  std::lock_guard lock(g_mu);
  g_ide[platform] = std::move(config);
}
std::optional<IdeConfig> FirstIdeInfo() {
  std::lock_guard lock(g_mu);
  if (g_ide.empty()) return std::nullopt;
  return g_ide.begin()->second;
}
void ClearIdeInfo() {
  std::lock_guard lock(g_mu);
  g_ide.clear();
}

std::shared_ptr<common::remoting::client::ClientManager> ClientManagerInstance() {
  static auto m = common::remoting::client::NewClientManager();
  return m;
}

void SetRemoteEndpoint(std::string endpoint) {
  std::lock_guard lock(g_mu);
  g_endpoint = std::move(endpoint);
}

base::Result<common::remoting::client::Request> BuildBigModelSignRequest(const std::string& method, const std::string& path,
                                                                         const std::string& json_body) {
  std::string endpoint;
  {
    std::lock_guard lock(g_mu);
    endpoint = g_endpoint;
  }
  if (endpoint.empty()) return base::Fail(base::Errorf("no endpoint serves path {}", path));
  common::remoting::client::Request r;
  r.method = method;
  r.url = endpoint + path;
  r.body = json_body;
  r.SetHeader("Content-Type", "application/json");
  return r;
}

base::Result<std::string> GetExperimentTypeByIdeConfig(const IdeConfig& c) {
  std::string s = c.IdeSeries;
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (s.empty()) return base::Fail(base::Error("IdeSeries is null. "));
  for (const char* w : {"jetbrains", "vscode", "kemor"}) {
    if (s.find(w) != std::string::npos) return std::string(w);
  }
  return base::Fail(base::Error("unknown IdeSeries. " + c.IdeSeries));
}

std::map<std::string, nlohmann::json> GetExperimentConfigs(const std::string& scope) {
  std::lock_guard lock(g_mu);
  auto it = g_flags.find(scope);
  return it == g_flags.end() ? std::map<std::string, nlohmann::json>{} : it->second;
}
void SetExperimentConfigs(const std::string& scope, std::map<std::string, nlohmann::json> flags) {
  std::lock_guard lock(g_mu);
  g_flags[scope] = std::move(flags);
}

std::optional<RegionConfig> GetRegionConfig() {
  std::lock_guard lock(g_mu);
  return g_region;
}
void SetRegionConfig(std::optional<RegionConfig> c) {
  std::lock_guard lock(g_mu);
  g_region = std::move(c);
}
std::optional<std::string> GetCodebaseRegion() {
  std::lock_guard lock(g_mu);
  return g_region ? g_region->CodebaseRegion : std::nullopt;
}

Error ErrRequestTimeout() { return Error{10408, "Request timeout", {}}; }

std::optional<Error> ToZarnError(const std::optional<base::Error>& err) {
  if (!err) return std::nullopt;
  if (const auto* e = err->As<Error>()) return *e;
  const std::string& text = err->String();
  if (err->As<TimeoutError>() || text.find("timeout") != std::string::npos || text.find("no such host") != std::string::npos) {
    return Error{10408, "timeout", {}};
  }
  return Error{10500, text, {}};
}

std::string GetMachineId(bool use_held) {
  std::lock_guard lock(g_mu);
  if (use_held && !g_machine_id.empty()) return g_machine_id;
  g_machine_id = common::device::GetMachineId().first;
  return g_machine_id;
}

}  // namespace kemor::core::telemetry::deps
