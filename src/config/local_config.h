#pragma once
// Configuration start-up: the legacy config.json, client.json (runtime configuration), cache.json,
// the environment configurations and app-config.json, loaded in a fixed order before the modules
// start. Also the process-wide limits and the remote task description of remote-agent mode.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/result.h"
#include "config/env_config.h"
#include "config/region_config.h"
#include "definition/settings_records.h"
#include "util/record.h"

namespace kemor::config {

// The legacy config.json, read once to migrate its values.
struct ModelConfig {
  std::string ProxyMode, HttpProxy, Endpoint, CommandAllowList, CommandDenyList, McpAutoRun, TerminalRunMode,
      WebToolsExecutionMode, BrowserRunMode, BrowserToolsRunMode, AskModeUseTools, EditFileTool, QuestModeEnable,
      PreferredLanguage, DisplayLanguage;
  std::map<std::string, std::string> NotificationTime;
  bool EnableAutoMemory = false;
  KEMOR_FIELDS(io("proxy_mode", s.ProxyMode);
               io("http_proxy", s.HttpProxy);
               io("endpoint", s.Endpoint);
               io("command_allow_list", s.CommandAllowList);
               io("command_deny_list", s.CommandDenyList);
               io("mcp_auto_run", s.McpAutoRun);
               io("terminal_run_mode", s.TerminalRunMode);
               io("web_tools_execution_mode", s.WebToolsExecutionMode);
               io("browser_run_mode", s.BrowserRunMode);
               io("browser_tools_run_mode", s.BrowserToolsRunMode);
               io("ask_mode_use_tools", s.AskModeUseTools);
               io("edit_file_tool", s.EditFileTool);
               io("quest_mode_enable", s.QuestModeEnable);
               io("preferred_language", s.PreferredLanguage);
               io("display_language", s.DisplayLanguage);
               io("notification_time", s.NotificationTime);
               io("enable_auto_memory", s.EnableAutoMemory);)
};
KEMOR_RECORD(ModelConfig);

struct LegacyConfig {
  bool Debug = false;
  std::string RegionEnv;
  int64_t ExtensionConfigPullInterval = 0;
  std::optional<ModelConfig> GlobalConfig;
  std::optional<RegionConfig> Region;
  std::optional<RemoteConfig> Remote;
  KEMOR_FIELDS(io("debug", s.Debug);
               io("regionEnv", s.RegionEnv);
               io("extension_config_pull_interval", s.ExtensionConfigPullInterval);
               io.opt("global_config", s.GlobalConfig);
               io.opt("region_config", s.Region);
               io.opt("remote_config", s.Remote);)
};
KEMOR_RECORD(LegacyConfig);

// client.json
struct RuntimeConfigData {
  bool Debug = false;
  int64_t ExtensionConfigPullInterval = 5;
  std::optional<RegionConfig> Region = RegionConfig{};
  std::optional<RemoteConfig> Remote;
  KEMOR_FIELDS(io("debug", s.Debug);
               io("extensionConfigPullInterval", s.ExtensionConfigPullInterval);
               io.opt("regionConfig", s.Region);
               io.opt("remoteConfig", s.Remote);)
};
KEMOR_RECORD(RuntimeConfigData);

class RuntimeConfigManager {
 public:
  explicit RuntimeConfigManager(std::string path) : path_(std::move(path)) {}
  base::Status Load();
  base::Status Save() const;
  bool GetDebug() const;
  int64_t GetExtensionConfigPullInterval() const;
  RuntimeConfigData Data() const;
  void MigrateFromLegacyConfig(const LegacyConfig& legacy);

 private:
  mutable std::shared_mutex mu_;
  RuntimeConfigData data_;
  std::string path_;
};

base::Result<std::shared_ptr<RuntimeConfigManager>> NewRuntimeConfigManager(const std::string& path);
std::shared_ptr<RuntimeConfigManager> RuntimeConfig();

// Token limits of prompt parts.
const TruncateConfig& DefaultTruncateConfig();
const TruncateConfig& GlobalTruncateConfig();

definition::CodebaseConfig& codebaseConfigs();
void UpdateMaxClientStorageFileNum(int n);
definition::LocalDataPolicySignStatus& LocalDataPolicy();

std::optional<LegacyConfig> GlobalLegacyConfig();

// Loads everything from the cache folder; every failure is logged and the later steps still run.
void InitLocalConfig();
void InitLocalConfigIn(const std::string& cacheDir);

struct RemoteTaskInfo {
  std::string TaskId, ExecutionMode, ExecutionSessionId, ExecutionRequestId, RawConfig;
  std::string DesignInfoUserQuery;
  std::string RepoBranchName, RepoType, RepoUrl, RepoTargetBranchName;
};
struct RemoteZarnConfig {
  bool IsAgentMode = false;
  RemoteTaskInfo TaskInfo;
};
inline constexpr const char* kRemoteTaskInfoPath = "/data/.task/task.json";
base::Result<RemoteTaskInfo> LoadTaskInfo(const std::string& path = kRemoteTaskInfoPath);
base::Status InitRemoteZarnConfig(const std::string& path = kRemoteTaskInfoPath);
bool IsRemoteAgentMode();
// Switches remote-agent mode without task information (tests of the remote-agent roads).
void SetRemoteAgentMode(bool on);
RemoteZarnConfig GetRemoteZarnConfig();

// The local language server's host:port; "127.0.0.1:8008" (loopback, no name lookup) unless set.
std::string GetLspAddr();
// Tests point the engine at their own server; empty restores the default.
void SetLspAddr(std::string addr);

// The sandbox tool service of remote-agent mode: the environment's KEMOR_SANDBOX_TOOL_ADDR, else
// "127.0.0.1:9002", unless set.
std::string GetSandboxToolAddr();
// Empty restores the default.
void SetSandboxToolAddr(std::string addr);

}  // namespace kemor::config
