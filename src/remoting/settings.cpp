#include "remoting/settings.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/env_config.h"
#include "global/global.h"
#include "util/folders.h"

namespace kemor::remoting {
namespace {
std::mutex g_settingsMu;
RemotingSettings& Slot() {
  static RemotingSettings s;
  return s;
}
}  // namespace

RemotingSettings Settings() {
  std::lock_guard lock(g_settingsMu);
  return Slot();
}

void SetSettings(RemotingSettings s) {
  std::lock_guard lock(g_settingsMu);
  Slot() = std::move(s);
}

base::Status LoadSettingsFrom(const std::string& env_json_path) {
  std::error_code ec;
  if (!std::filesystem::exists(env_json_path, ec)) return base::Ok();
  std::ifstream in(env_json_path, std::ios::binary);
  if (!in) return base::Failf("cannot open {}", env_json_path);
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Failf("invalid env config file {}", env_json_path);
  auto it = j.find("remoting_config");
  if (it == j.end() || !it->is_object()) return base::Ok();
  RemotingSettings s = Settings();
  auto take = [&](const char* key, std::string& field) {
    auto f = it->find(key);
    if (f != it->end() && f->is_string()) field = f->get<std::string>();
  };
  take("app_code", s.AppCode);
  take("app_salt", s.AppSalt);
  take("on_premise_app_salt", s.OnPremiseAppSalt);
  take("httpdns_account_id", s.HTTPDNSAccountID);
  take("httpdns_secret_key", s.HTTPDNSSecretKey);
  take("resource_download_host", s.ResourceDownloadHost);
  take("httpdns_bootstrap_domain", s.HTTPDNSBootstrapDomain);
  take("httpdns_sni_host", s.HTTPDNSSNIHost);
  take("ca_file", s.CAFile);
  take("profile_key", s.ProfileKey);
  if (auto f = it->find("httpdns_bootstrap_ips"); f != it->end() && f->is_array()) {
    s.HTTPDNSBootstrapIPs.clear();
    for (const auto& ip : *f) {
      if (ip.is_string()) s.HTTPDNSBootstrapIPs.push_back(ip.get<std::string>());
    }
  }
  if (auto f = it->find("httpdns_ping_port"); f != it->end() && f->is_number_integer()) s.HTTPDNSPingPort = f->get<int>();
  SetSettings(std::move(s));
  return base::Ok();
}

base::Status LoadSettings() {
  std::string path = global::EnvConfigFilePath;
  if (path.empty()) path = (std::filesystem::path(util::GetZarnProcessPath()) / "bin" / "env.json").string();
  return LoadSettingsFrom(path);
}

std::string CurrentAppSalt() {
  auto s = Settings();
  return config::OnPremiseMode() ? s.OnPremiseAppSalt : s.AppSalt;
}

}  // namespace kemor::remoting
