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
#include "definition/settings_records.h"
#include "config/region_config.h"

namespace kemor::config {

struct ModelConfig {
  std::string ProxyMode, HttpProxy, Endpoint, CommandAllowList, CommandDenyList, McpAutoRun, TerminalRunMode,
      WebToolsExecutionMode, BrowserRunMode, BrowserToolsRunMode, AskModeUseTools, EditFileTool, QuestModeEnable,
      PreferredLanguage, DisplayLanguage;
  std::map<std::string, std::string> NotificationTime;
  bool EnableAutoMemory = false;
};

struct LegacyConfig {
  bool Debug = false;
  std::string RegionEnv;
  int64_t ExtensionConfigPullInterval = 0;
  std::optional<ModelConfig> GlobalConfig;
  std::optional<RegionConfig> Region;
  std::optional<RemoteConfig> Remote;
};
base::Result<LegacyConfig> LegacyConfigFromJson(const nlohmann::json& j);

struct RuntimeConfigData {
  bool Debug = false;
  int64_t ExtensionConfigPullInterval = 5;
  std::optional<RegionConfig> Region = RegionConfig{};
  std::optional<RemoteConfig> Remote;
};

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
RemoteZarnConfig GetRemoteZarnConfig();

}  // namespace kemor::config
