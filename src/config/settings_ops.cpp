#include "config/settings_ops.h"

#include <re2/re2.h>

#include <arpa/inet.h>

#include <algorithm>
#include <sstream>

#include "base/strconv.h"
#include "config/log_tap.h"
#include "global/global.h"
#include "util/shell_split.h"

namespace kemor::config {

using common::logging::Level;
using definition::ConfigUpdateResult;

namespace {

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> out;
  std::string_view rest = list;
  while (true) {
    auto c = rest.find(',');
    auto piece = rest.substr(0, c);
    if (!piece.empty()) out.emplace_back(piece);
    if (c == std::string_view::npos) break;
    rest = rest.substr(c + 1);
  }
  return out;
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

ConfigUpdateResult StoreList(const char* key, const std::string& value, bool allow, std::string* reason) {
  auto store = UserConfig();
  base::Status saved;
  base::Status st = store ? store->BatchUpdate(std::vector<std::pair<std::string, Json>>{{key, value}}, &saved)
                          : base::Fail(std::string("user config is not initialized"));
  if (st && !saved) st = base::Fail(saved.error().Wrap("failed to save settings"));
  if (!st) {
    if (reason) *reason = st.error().String();
    if (allow) {
      LogAt(Level::Error, "Failed to update command allow list: {}", st.error().String());
    } else {
      LogAt(Level::Error, "Failed to update command deny list: {}", st.error().String());
    }
    return {false};
  }
  if (allow) {
    LogAt(Level::Debug, "Update command allow list success. New allowList: {}", value);
  } else {
    LogAt(Level::Debug, "Update command deny list success. New denyList: {}", value);
  }
  return {true};
}

std::string CurrentList(bool allow) {
  auto store = UserConfig();
  if (!store) return "";
  auto c = store->GetConfig();
  return allow ? c.CommandAllowList : c.CommandDenyList;
}

}  // namespace

std::string mergeAllowList(const std::string& current, const std::vector<std::string>& commands) {
  std::vector<std::string> out = Entries(current);
  std::vector<std::string> seen;
  for (const auto& e : out) seen.push_back(Joined(Words(e)));
  for (const auto& cmd : commands) {
    std::string norm = Joined(Words(cmd));
    if (norm.empty() || std::find(seen.begin(), seen.end(), norm) != seen.end()) continue;
    seen.push_back(norm);
    out.push_back(norm);
  }
  return Join(out);
}

std::string removeAllowList(const std::string& current, const std::vector<std::string>& commands) {
  std::vector<std::string> drop;
  for (const auto& c : commands) drop.push_back(Joined(Words(c)));
  std::vector<std::string> out;
  for (const auto& e : Entries(current)) {
    if (std::find(drop.begin(), drop.end(), Joined(Words(e))) == drop.end()) out.push_back(e);
  }
  return Join(out);
}

std::string mergeDenyList(const std::string& current, const std::vector<std::string>& commands) {
  std::vector<std::string> out = Entries(current);
  std::vector<std::string> seen;
  for (const auto& e : out) {
    auto w = Words(e);
    if (!w.empty()) seen.push_back(w[0]);
  }
  for (const auto& cmd : commands) {
    auto w = Words(cmd);
    if (w.empty() || std::find(seen.begin(), seen.end(), w[0]) != seen.end()) continue;
    seen.push_back(w[0]);
    out.push_back(w[0]);
  }
  return Join(out);
}

std::string removeDenyList(const std::string& current, const std::vector<std::string>& commands) {
  std::vector<std::string> drop;
  for (const auto& c : commands) {
    auto w = Words(c);
    if (!w.empty()) drop.push_back(w[0]);
  }
  std::vector<std::string> out;
  for (const auto& e : Entries(current)) {
    auto w = Words(e);
    if (w.empty() || std::find(drop.begin(), drop.end(), w[0]) == drop.end()) out.push_back(e);
  }
  return Join(out);
}

bool CommandListMatches(const std::string& list, std::string_view command) {
  auto cmd = Words(command);
  for (const auto& e : Entries(list)) {
    auto w = Words(e);
    if (w.empty() || w.size() > cmd.size()) continue;
    if (std::equal(w.begin(), w.end(), cmd.begin())) return true;
  }
  return false;
}

ConfigUpdateResult AppendCommandAllowListConfig(const definition::ConfigCommandListParam& p, std::string* reason) {
  return StoreList("commandAllowList", mergeAllowList(CurrentList(true), util::SplitCommands(p.CommandString)), true, reason);
}
ConfigUpdateResult RemoveCommandAllowListConfig(const definition::ConfigCommandListParam& p, std::string* reason) {
  return StoreList("commandAllowList", removeAllowList(CurrentList(true), util::SplitCommands(p.CommandString)), true, reason);
}
ConfigUpdateResult AppendCommandDenyListConfig(const definition::ConfigCommandListParam& p, std::string* reason) {
  return StoreList("commandDenyList", mergeDenyList(CurrentList(false), util::SplitCommands(p.CommandString)), false, reason);
}
ConfigUpdateResult RemoveCommandDenyListConfig(const definition::ConfigCommandListParam& p, std::string* reason) {
  return StoreList("commandDenyList", removeDenyList(CurrentList(false), util::SplitCommands(p.CommandString)), false, reason);
}

ConfigUpdateResult UpdateGlobalConfig(const definition::GlobalConfigParam& p, std::string* reason) {
  auto store = UserConfig();
  if (!store) {
    if (reason) *reason = "user config is not initialized";
    LogAt(Level::Error, "Failed to update UserConfig: {}", "user config is not initialized");
    return {false};
  }
  Config cur = store->GetConfig();
  auto keep = [](const std::string& given, const std::string& current) { return given.empty() ? current : given; };
  // The deny list guards command execution: a missing or empty one keeps the stored list.
  std::string deny = p.CommandDenyList && !p.CommandDenyList->empty() ? *p.CommandDenyList : cur.CommandDenyList;
  std::vector<std::pair<std::string, Json>> updates = {
      {"proxyMode", p.ProxyMode},
      {"httpProxy", p.HttpProxy},
      {"endpoint", cur.Endpoint},
      {"commandAllowList", p.CommandAllowList},
      {"commandDenyList", deny},
      {"mcpAutoRun", keep(p.McpAutoRun, cur.McpAutoRun)},
      {"terminalRunMode", keep(p.TerminalRunMode, cur.TerminalRunMode)},
      {"browserRunMode", keep(p.BrowserRunMode, cur.BrowserRunMode)},
      {"browserToolsRunMode", keep(p.BrowserToolsRunMode, cur.BrowserToolsRunMode)},
      {"webToolsExecutionMode", keep(p.WebToolsExecutionMode, cur.WebToolsExecutionMode)},
      {"askModeUseTools", keep(p.AskModeUseTools, cur.AskModeUseTools)},
      {"editFileTool", keep(p.EditFileTool, cur.EditFileTool)},
      {"preferredLanguage", keep(p.PreferredLanguage, cur.PreferredLanguage)},
      {"enableAutoMemory", p.EnableAutoMemory.value_or(cur.EnableAutoMemory)},
      {"planModeRunConfig", keep(p.PlanModeRunConfig, cur.PlanModeRunConfig)},
  };
  base::Status saved;
  auto st = store->BatchUpdate(updates, &saved);
  if (st && !saved) st = base::Fail(saved.error().Wrap("failed to save settings"));
  if (!st) {
    if (reason) *reason = st.error().String();
    LogAt(Level::Error, "Failed to update UserConfig: {}", st.error().String());
    return {false};
  }
  LogAt(Level::Debug, "Update global config success. New config: {}", MaskedConfigText(store->GetConfig()));
  return {true};
}

ConfigUpdateResult UpdateEndpointConfig(const definition::ConfigEndpointParam& p) {
  auto store = UserConfig();
  if (!store) {
    LogAt(Level::Error, "Failed to update endpoint in UserConfig: {}", "user config is not initialized");
    return {false};
  }
  if (store->GetConfig().Endpoint == p.Endpoint) return {true};
  base::Status saved;
  auto st = store->Update("endpoint", p.Endpoint, &saved);
  if (st && !saved) st = base::Fail(saved.error().Wrap("failed to save settings"));
  if (!st) {
    LogAt(Level::Error, "Failed to update endpoint in UserConfig: {}", st.error().String());
    return {false};
  }
  LogAt(Level::Info, "Update endpoint success. endpoint config: {}", p.Endpoint);
  return {true};
}

bool GetAskModeUseTools() {
  auto store = UserConfig();
  std::string v = store ? store->GetConfig().AskModeUseTools : "";
  if (auto b = base::ParseBool(v)) return *b;
  LogAt(Level::Error, "GetAskModeUseTools fail. error: invalid syntax: \"{}\"", v);
  return true;
}

bool GetEditFileTool() {
  auto store = UserConfig();
  std::string v = store ? store->GetConfig().EditFileTool : "";
  if (auto b = base::ParseBool(v)) return *b;
  LogAt(Level::Error, "GetEditFileTool fail. error: invalid syntax: \"{}\"", v);
  return false;
}

std::string GetShortLanguage(const Config& c) {
  if (c.PreferredLanguage == "zh-cn") return "zh";
  if (c.PreferredLanguage == "en-us") return "en";
  return c.PreferredLanguage;
}

definition::GlobalConfigParam ToGlobalConfigParam(const Config& c) {
  definition::GlobalConfigParam p;
  p.ProxyMode = c.ProxyMode;
  p.HttpProxy = c.HttpProxy;
  p.Endpoint = c.Endpoint;
  p.CommandAllowList = c.CommandAllowList;
  p.CommandDenyList = c.CommandDenyList;
  p.McpAutoRun = c.McpAutoRun;
  p.McpDynamicLoad = c.McpDynamicLoad;
  p.TerminalRunMode = c.TerminalRunMode;
  p.WebToolsExecutionMode = c.WebToolsExecutionMode;
  p.AskModeUseTools = c.AskModeUseTools;
  p.EditFileTool = c.EditFileTool;
  p.PreferredLanguage = c.PreferredLanguage;
  p.EnableAutoMemory = c.EnableAutoMemory;
  p.PlanModeRunConfig = c.PlanModeRunConfig;
  p.BrowserRunMode = c.BrowserRunMode;
  p.BrowserToolsRunMode = c.BrowserToolsRunMode;
  return p;
}

std::string GetProxyUrl() {
  auto store = UserConfig();
  if (!store) return "";
  Config c = store->GetConfig();
  if (c.ProxyMode == "manual") {
    // The user's own proxy wins over whatever the environment sets.
    if (!c.HttpProxy.empty()) LogAt(Level::Info, "Using manual proxy for PAVOK region request: {}", MaskSensitive(c.HttpProxy));
    return c.HttpProxy;
  }
  if (c.ProxyMode == "system") {
    std::string sys = global::HttpsProxy;
    if (!sys.empty()) LogAt(Level::Info, "Using system proxy for PAVOK region request: {}", MaskSensitive(sys));
    return sys;
  }
  return "";
}

bool CheckHttpProxyValid(std::string_view url) {
  if (url.empty()) return true;
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string scheme(url.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) return false;
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks") return false;
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return false;
  std::string host;
  std::string_view port;
  if (rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(rest.substr(1, close - 1));
    if (close + 1 >= rest.size() || rest[close + 1] != ':') return false;
    port = rest.substr(close + 2);
  } else {
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = std::string(rest.substr(0, colon));
    port = rest.substr(colon + 1);
  }
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  if (host.empty()) return false;
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1) return true;
  static const RE2 kHost(R"(^([a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?\.)*[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?$)");
  return RE2::FullMatch(host, kHost);
}

}  // namespace kemor::config
