// Temporary: replaced by the real packages (util, config) when they land.
#include "bootstrap/standin_deps.h"

#include <atomic>
#include <fstream>
#include <mutex>

#include "global/global.h"

namespace kemor::bootstrap::standin {

std::string GetZarnCachePath() {
  if (!global::WorkDir.empty()) return global::WorkDir + "/cache";
  return GetZarnHomePath() + "/cache";
}

std::string GetOsVersion() {
  static std::mutex mu;
  static std::string version;
  std::lock_guard lock(mu);
  if (!version.empty()) return version;
  std::ifstream in("/etc/os-release");
  std::string line, id, ver;
  auto value = [](std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  };
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) == 0) id = value(line.substr(11));
    if (line.rfind("VERSION=", 0) == 0) ver = value(line.substr(8));
  }
  version = !id.empty() ? id : (!ver.empty() ? ver : "unknown");
  return version;
}

namespace {
std::atomic<bool> g_agentMode{false};
}
bool IsAgentMode() { return g_agentMode.load(); }
void SetAgentMode(bool on) { g_agentMode.store(on); }
void InitLocalConfig() {}

}  // namespace kemor::bootstrap::standin

#include <charconv>
#include <cstdlib>

namespace kemor::bootstrap::standin {
namespace {
bool ParseInt(std::string_view s, int* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}
}  // namespace

std::pair<int, int> GetPortRange(int preferred, const char* variable) {
  int first = preferred, last = 0;
  const char* raw = std::getenv(variable);
  std::string_view v = raw ? raw : "";
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    int n = 0;
    if (ParseInt(v.substr(0, dash), &n)) first = n;
    if (!ParseInt(v.substr(dash + 1), &last)) last = 0;
  } else if (!v.empty()) {
    int n = 0;
    if (ParseInt(v, &n)) first = n;
  }
  if (last < first) last = first + 999;
  return {first, last};
}

std::pair<int, int> GetWebsocketPortRange() {
  return GetPortRange(global::IsBuildForPlugin() ? 57010 : 56510, "TAVISH_WEBSOCKET_PORT");
}
std::pair<int, int> GetHttpPortRange() { return GetPortRange(57510, "TAVISH_HTTP_PORT"); }

}  // namespace kemor::bootstrap::standin
