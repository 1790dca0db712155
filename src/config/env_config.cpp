#include "config/env_config.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

#include "base/strconv.h"
#include "config/file_io.h"
#include "config/log_tap.h"
#include "config/user_config.h"
#include "global/global.h"
#include "util/folders.h"
#include "util/record_io.h"

namespace kemor::config {

using common::logging::Level;

namespace {

constexpr const char* kemorEnvConfigJSON = R"({
  "on_premise": "false",
  "remote_config": {
    "login_url": "https://account.kemor.dev/device/selectAccounts",
    "auth_login_url": "https://account.kemor.dev/users/sign-in",
    "auth_logout_url": "https://account.kemor.dev/users/logout",
    "big_model_endpoint": "https://center.kemor.dev/algo",
    "quest_server_endpoint": "https://quest.kemor.dev",
    "open_api_endpoint": "https://openapi.kemor.dev",
    "infer_api_endpoint": "https://infer.kemor.dev",
    "message_encode": "1",
    "login_encode": "2"
  }
})";

std::mutex g_mu;
EnvConfig g_embedded;
bool g_embedded_ready = false;
RemoteConfig g_remote;
EnvConfig g_bundled;
RegionConfig g_bundled_region;
bool g_on_premise = false;

}  // namespace

int64_t TruncateConfig::GetChunkLimit(const std::string& key) const {
  auto it = ChunkLimits.find(key);
  return it == ChunkLimits.end() ? -1 : it->second;
}

KEMOR_RECORD_JSON_FILE(RemoteConfig, "remote_config must be an object")
KEMOR_RECORD_JSON_LOOSE(TruncateConfig)
KEMOR_RECORD_JSON_FILE(EnvConfig, "env config must be a JSON object")

namespace {

base::Result<EnvConfig> EnvConfigFromJson(const nlohmann::ordered_json& j) {
  if (j.is_discarded()) return base::Fail(std::string("invalid JSON"));
  EnvConfig e;
  KEMOR_TRY(DecodeRecord(j, e));
  return e;
}

}  // namespace

const EnvConfig& KemorEnvConfig() {
  initEmbeddedConfig();
  return g_embedded;
}

void initEmbeddedConfig() {
  std::lock_guard lock(g_mu);
  if (g_embedded_ready) return;
  g_embedded_ready = true;
  auto e = EnvConfigFromJson(ParseConfigJson(kemorEnvConfigJSON));
  if (!e) {
    LogAt(Level::Error, "Failed to read embedded kemor env config file: {}", e.error().String());
    return;
  }
  g_embedded = *e;
}

void loadEnvConfig() {
  std::string path = global::EnvConfigFilePath;
  if (path.empty()) path = (std::filesystem::path(util::GetZarnProcessPath()) / "bin" / "env.json").string();
  loadEnvConfigFrom(path);
}

void loadEnvConfigFrom(const std::string& path) {
  auto data = ReadWholeFile(path);
  if (!data) {
    if (data.error().Is(ErrFileNotFound)) {
      LogAt(Level::Info, "Env config file not exists, skipped");
    } else {
      LogAt(Level::Warn, "Failed to open env config file: {}", data.error().String());
    }
    return;
  }
  auto j = ParseConfigJson(*data);
  auto e = EnvConfigFromJson(j);
  if (!e) {
    LogAt(Level::Warn, "Failed to read env config file: {}", e.error().String());
    return;
  }
  auto masked = j;
  if (auto* rc = masked.contains("remote_config") ? &masked["remote_config"] : nullptr;
      rc && rc->is_object() && rc->contains("big_model_cookie") && (*rc)["big_model_cookie"].is_string()) {
    (*rc)["big_model_cookie"] = MaskSensitive((*rc)["big_model_cookie"].get<std::string>());
  }
  LogAt(Level::Debug, "load external env config. path: {}, content: {}", path, masked.dump());
  if (e->Remote.MessageEncode.empty()) e->Remote.MessageEncode = "1";
  if (e->Remote.LoginEncode.empty()) e->Remote.LoginEncode = "2";
  std::lock_guard lock(g_mu);
  g_bundled = *e;
  if (auto b = base::ParseBool(e->OnPremise)) g_on_premise = *b;
  if (e->Region) g_bundled_region = *e->Region;
}

void ConfigureRemoteConfig() {
  initEmbeddedConfig();
  std::lock_guard lock(g_mu);
  g_remote = g_embedded.Remote;
  if (!g_bundled.Remote.LoginUrl.empty()) {
    g_remote = g_bundled.Remote;
    LogAt(Level::Info, "Using kemor config.");
  }
}

RemoteConfig Remote() {
  std::lock_guard lock(g_mu);
  return g_remote;
}
EnvConfig BundledEnvConfig() {
  std::lock_guard lock(g_mu);
  return g_bundled;
}
RegionConfig BundledRegionConfig() {
  std::lock_guard lock(g_mu);
  return g_bundled_region;
}
void SetBundledRegionConfig(RegionConfig rc) {
  std::lock_guard lock(g_mu);
  g_bundled_region = std::move(rc);
}
void SetBundledEnvConfig(EnvConfig e) {
  std::lock_guard lock(g_mu);
  g_bundled = std::move(e);
}
bool OnPremiseMode() {
  std::lock_guard lock(g_mu);
  return g_on_premise;
}
void ResetEnvConfigState() {
  std::lock_guard lock(g_mu);
  g_remote = {};
  g_bundled = {};
  g_bundled_region = {};
  g_on_premise = false;
}

}  // namespace kemor::config
