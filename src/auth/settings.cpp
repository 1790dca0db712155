#include "auth/settings.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <sstream>

namespace kemor::auth {
namespace {
std::mutex g_settingsMu;
AuthSettings& Current() {
  static auto* s = new AuthSettings();
  return *s;
}
}  // namespace

AuthSettings Settings() {
  std::lock_guard lock(g_settingsMu);
  return Current();
}

void SetSettings(AuthSettings s) {
  std::lock_guard lock(g_settingsMu);
  Current() = std::move(s);
}

base::Status LoadSettingsFrom(const std::string& env_json_path) {
  std::ifstream in(env_json_path, std::ios::binary);
  if (!in) return base::Ok();
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Failf("invalid env config {}", env_json_path);
  auto it = j.find("auth_config");
  if (it == j.end() || !it->is_object()) return base::Ok();
  std::lock_guard lock(g_settingsMu);
  AuthSettings& s = Current();
  if (auto k = it->find("user_key_public_pem"); k != it->end() && k->is_string()) s.UserKeyPublicPem = *k;
  if (auto k = it->find("user_service_endpoint"); k != it->end() && k->is_string()) s.UserServiceEndpoint = *k;
  return base::Ok();
}

}  // namespace kemor::auth
