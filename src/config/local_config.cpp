#include "config/local_config.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/strconv.h"
#include "config/client_cache.h"
#include "config/file_io.h"
#include "util/atomic_file.h"
#include "config/log_tap.h"
#include "config/user_config.h"
#include "global/global.h"
#include "util/folders.h"
#include "util/record_io.h"

namespace kemor::config {

using common::logging::Level;

namespace {
std::mutex g_local_config_mu;
std::optional<LegacyConfig> g_legacy;
std::shared_ptr<RuntimeConfigManager> g_runtime;
RemoteZarnConfig g_remote_zarn;

}  // namespace

KEMOR_RECORD_JSON_FILE(ModelConfig, "global_config must be an object")
KEMOR_RECORD_JSON_FILE(LegacyConfig, "legacy config must be a JSON object")
KEMOR_RECORD_JSON_FILE(RuntimeConfigData, "invalid JSON")

// --- runtime configuration (client.json) ---

base::Status RuntimeConfigManager::Load() {
  auto data = ReadWholeFile(path_);
  if (!data) {
    if (data.error().Is(ErrFileNotFound)) {
      return base::Fail(data.error().Wrap(fmt::format("failed to load runtime config from {}", path_)));
    }
    return base::Fail(data.error().Wrap("failed to read runtime config file"));
  }
  auto j = ParseConfigJson(*data);
  RuntimeConfigData next;
  {
    std::shared_lock lock(mu_);
    next = data_;
  }
  auto decode = [&]() -> base::Status {
    if (j.is_discarded()) return base::Fail(std::string("invalid JSON"));
    return DecodeRecord(j, next);
  };
  if (auto st = decode(); !st) {
    // The unreadable file is kept aside before the defaults replace it.
    if (auto moved = MoveAsideAsBackup(path_); moved) LogAt(Level::Warn, "unreadable runtime config kept as {}", *moved);
    return base::Fail(st.error().Wrap("failed to unmarshal runtime config"));
  }
  {
    std::unique_lock lock(mu_);
    data_ = next;
  }
  LogAt(Level::Info, "Runtime config loaded from file: {}", path_);
  return base::Ok();
}

base::Status RuntimeConfigManager::Save() const {
  if (path_.empty()) return base::Fail(std::string("config path is not set"));
  nlohmann::ordered_json j;
  {
    std::shared_lock lock(mu_);
    j = data_;
  }
  if (auto st = util::WriteFileAtomic(path_, j.dump(2), 0600); !st) {
    return base::Fail(st.error().Wrap("failed to write runtime config file"));
  }
  LogAt(Level::Debug, "Runtime config saved to: {}", path_);
  return base::Ok();
}

bool RuntimeConfigManager::GetDebug() const {
  std::shared_lock lock(mu_);
  return data_.Debug;
}
int64_t RuntimeConfigManager::GetExtensionConfigPullInterval() const {
  std::shared_lock lock(mu_);
  return data_.ExtensionConfigPullInterval;
}
RuntimeConfigData RuntimeConfigManager::Data() const {
  std::shared_lock lock(mu_);
  return data_;
}
void RuntimeConfigManager::MigrateFromLegacyConfig(const LegacyConfig& legacy) {
  std::unique_lock lock(mu_);
  data_.Debug = legacy.Debug;
  if (legacy.Region) data_.Region = legacy.Region;
  if (legacy.Remote) data_.Remote = legacy.Remote;
  if (legacy.ExtensionConfigPullInterval > 0) data_.ExtensionConfigPullInterval = legacy.ExtensionConfigPullInterval;
  LogAt(Level::Info, "Successfully migrated runtime config from legacy config");
}

base::Result<std::shared_ptr<RuntimeConfigManager>> NewRuntimeConfigManager(const std::string& path) {
  auto m = std::make_shared<RuntimeConfigManager>(path);
  KEMOR_TRY(m->Load());
  return m;
}

std::shared_ptr<RuntimeConfigManager> RuntimeConfig() {
  std::lock_guard lock(g_local_config_mu);
  return g_runtime;
}

// --- shared values ---

const TruncateConfig& DefaultTruncateConfig() {
  static const TruncateConfig t{{{"chat.common", 50000},
                                 {"chat.testcase", 12000},
                                 {"chat.explain_code", 12000},
                                 {"commit.msg", 12000},
                                 {"code.problem", 12000},
                                 {"knowledge.rag", 5800},
                                 {"workspace.rag", 22000},
                                 {"workspace.requirement_analysis", 22000},
                                 {"free.input.truncate", 50000},
                                 {"ai.develop.truncate", 60000},
                                 {"multimodal.truncate", 25000},
                                 {"chat.memory", 12000},
                                 {"chat.fetch.memory", 4000},
                                 {"common.agent.truncate", 96000}}};
  return t;
}
const TruncateConfig& GlobalTruncateConfig() { return DefaultTruncateConfig(); }

definition::CodebaseConfig& codebaseConfigs() {
  static definition::CodebaseConfig c;
  return c;
}
void UpdateMaxClientStorageFileNum(int n) {
  auto& c = codebaseConfigs();
  std::lock_guard lock(c.Mutex);
  c.MaxClientStorageFileNum = n;
}
definition::LocalDataPolicySignStatus& LocalDataPolicy() {
  static definition::LocalDataPolicySignStatus* s = [] {
    auto* st = new definition::LocalDataPolicySignStatus();
    st->SetSignStatus("DISAGREE");
    return st;
  }();
  return *s;
}

std::optional<LegacyConfig> GlobalLegacyConfig() {
  std::lock_guard lock(g_local_config_mu);
  return g_legacy;
}

// --- start-up ---

namespace {

void MigrateUserSettings(UserConfigManager& store, const ModelConfig& m) {
  std::vector<std::pair<std::string, Json>> updates = {
      {"proxyMode", m.ProxyMode},
      {"httpProxy", m.HttpProxy},
      {"endpoint", m.Endpoint},
      {"commandAllowList", m.CommandAllowList},
      {"commandDenyList", m.CommandDenyList},
      {"mcpAutoRun", m.McpAutoRun},
      {"terminalRunMode", m.TerminalRunMode},
      {"webToolsExecutionMode", m.WebToolsExecutionMode},
      {"browserRunMode", m.BrowserRunMode},
      {"browserToolsRunMode", m.BrowserToolsRunMode},
      {"askModeUseTools", m.AskModeUseTools},
      {"editFileTool", m.EditFileTool},
      {"preferredLanguage", m.PreferredLanguage},
      {"enableAutoMemory", m.EnableAutoMemory},
  };
  // An empty legacy deny list does not clear the default one.
  if (m.CommandDenyList.empty()) {
    std::erase_if(updates, [](const auto& u) { return u.first == "commandDenyList"; });
  }
  if (auto st = store.BatchUpdate(updates); !st) {
    LogAt(Level::Error, "Failed to migrate from legacy config: {}", st.error().String());
  } else {
    LogAt(Level::Info, "Successfully migrated config from legacy config");
  }
}

}  // namespace

void InitLocalConfig() { InitLocalConfigIn(util::GetZarnCachePath()); }

void InitLocalConfigIn(const std::string& cacheDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(cacheDir, ec);

  // 1. Legacy file (read only).
  std::optional<LegacyConfig> legacy;
  std::string legacyPath = (fs::path(cacheDir) / "config.json").string();
  if (fs::exists(legacyPath)) {
    auto data = ReadWholeFile(legacyPath);
    if (!data) {
      LogAt(Level::Error, "Failed to load legacy config: {}", data.error().String());
    } else {
      auto j = ParseConfigJson(*data);
      LegacyConfig l;
      auto st = j.is_discarded() ? base::Status(base::Fail(std::string("invalid JSON"))) : DecodeRecord(j, l);
      if (!st) {
        LogAt(Level::Error, "Failed to unmarshal legacy config: {}", st.error().String());
      } else {
        legacy = l;
      }
    }
  }
  {
    std::lock_guard lock(g_local_config_mu);
    g_legacy = legacy;
  }

  // 2. Runtime configuration.
  std::string clientPath = (fs::path(cacheDir) / "client.json").string();
  std::shared_ptr<RuntimeConfigManager> runtime;
  if (auto r = NewRuntimeConfigManager(clientPath); r) {
    runtime = *r;
  } else {
    LogAt(Level::Error, "Failed to create runtime config manager: {}", r.error().String());
    runtime = std::make_shared<RuntimeConfigManager>(clientPath);
    if (legacy) runtime->MigrateFromLegacyConfig(*legacy);
    if (auto st = runtime->Save(); !st) LogAt(Level::Error, "failed to save migrated runtime config: {}", st.error().String());
  }
  {
    std::lock_guard lock(g_local_config_mu);
    g_runtime = runtime;
  }

  // 3. Client cache.
  auto cache = std::make_shared<PersistentCacheManager>((fs::path(cacheDir) / "cache.json").string());
  if (fs::exists(cache->Path())) {
    if (auto st = cache->Load(); !st) LogAt(Level::Error, "Failed to load existing client cache: {}", st.error().String());
  } else {
    cache->SetRegionEnv("cn");
    if (legacy) {
      cache->SetRegionEnv(legacy->RegionEnv);
      cache->SetRegionConfig(legacy->Region);
      if (legacy->GlobalConfig && !legacy->GlobalConfig->NotificationTime.empty()) {
        cache->SetNotificationTimes(legacy->GlobalConfig->NotificationTime);
      }
    }
    if (auto st = cache->Save(); !st) LogAt(Level::Error, "Failed to save initial client cache: {}", st.error().String());
  }
  SetPersistentCache(cache);

  // 4, 5. Environment configurations.
  initEmbeddedConfig();
  loadEnvConfig();

  // 6. Debug mode and region.
  bool release = global::IsReleaseVersion();
  global::DebugMode = release ? false : runtime->GetDebug();
  if (const char* v = std::getenv("TAVISH_CLIENT_EVALUATION_MODE")) {
    // Evaluation mode turns off confirmations, so it is honoured only in development builds.
    if (auto b = base::ParseBool(v); b && *b && !release) global::DebugMode = true;
  }
  if (IsRemoteAgentMode()) global::DebugMode = true;
  if (cache->GetRegionEnv().empty()) {
    cache->SetRegionEnv("cn");
    if (auto st = cache->Save(); !st) LogAt(Level::Error, "Failed to save default region env to cache: {}", st.error().String());
  }

  // 7. User settings.
  std::string settingsPath = (fs::path(cacheDir) / "app-config.json").string();
  if (auto store = NewUserConfigManager(settingsPath); !store) {
    LogAt(Level::Error, "Failed to initialize user config manager: {}", store.error().String());
    SetUserConfig(nullptr);
  } else {
    if (!(*store)->FileExistedAtStart() && legacy && legacy->GlobalConfig) MigrateUserSettings(**store, *legacy->GlobalConfig);
    SetUserConfig(*store);
    LogAt(Level::Info, "UserConfig initialized successfully");
  }

  // 8. Codebase limits.
  {
    auto& c = codebaseConfigs();
    std::lock_guard lock(c.Mutex);
    c.MaxClientStorageFileNum = 6000;
    c.MaxServerStorageFileNum = 100000;
  }

  // 9. Active endpoints.
  ConfigureRemoteConfig();
}

// --- remote task ---

// task.json; a designInfo or repoConfig that is not an object is left out.
struct TaskFileDesignInfo {
  std::string UserQuery;
  KEMOR_FIELDS(io("userQuery", s.UserQuery);)
};
KEMOR_RECORD(TaskFileDesignInfo);
KEMOR_RECORD_JSON_FILE(TaskFileDesignInfo, nullptr)

struct TaskFileRepoConfig {
  std::string BranchName, RepoType, RepoUrl, TargetBranchName;
  KEMOR_FIELDS(io("branchName", s.BranchName);
               io("repoType", s.RepoType);
               io("repoUrl", s.RepoUrl);
               io("targetBranchName", s.TargetBranchName);)
};
KEMOR_RECORD(TaskFileRepoConfig);
KEMOR_RECORD_JSON_FILE(TaskFileRepoConfig, nullptr)

struct TaskFile {
  std::string TaskId, ExecutionMode, ExecutionSessionId, ExecutionRequestId, RawConfig;
  TaskFileDesignInfo DesignInfo;
  TaskFileRepoConfig RepoConfig;
  KEMOR_FIELDS(io("taskId", s.TaskId);
               io("executionMode", s.ExecutionMode);
               io("executionSessionId", s.ExecutionSessionId);
               io("executionRequestId", s.ExecutionRequestId);
               io("rawConfig", s.RawConfig);
               io("designInfo", s.DesignInfo);
               io("repoConfig", s.RepoConfig);)
};
KEMOR_RECORD(TaskFile);
KEMOR_RECORD_JSON_FILE(TaskFile, nullptr)

base::Result<RemoteTaskInfo> LoadTaskInfo(const std::string& path) {
  auto data = ReadWholeFile(path);
  if (!data) return base::Fail(data.error());
  auto j = ParseConfigJson(*data);
  if (j.is_discarded() || !j.is_object()) return base::Failf("invalid JSON in {}", path);
  TaskFile f;
  KEMOR_TRY(DecodeRecord(j, f));
  return RemoteTaskInfo{.TaskId = f.TaskId,
                        .ExecutionMode = f.ExecutionMode,
                        .ExecutionSessionId = f.ExecutionSessionId,
                        .ExecutionRequestId = f.ExecutionRequestId,
                        .RawConfig = f.RawConfig,
                        .DesignInfoUserQuery = f.DesignInfo.UserQuery,
                        .RepoBranchName = f.RepoConfig.BranchName,
                        .RepoType = f.RepoConfig.RepoType,
                        .RepoUrl = f.RepoConfig.RepoUrl,
                        .RepoTargetBranchName = f.RepoConfig.TargetBranchName};
}

base::Status InitRemoteZarnConfig(const std::string& path) {
  {
    std::lock_guard lock(g_local_config_mu);
    g_remote_zarn.IsAgentMode = true;
  }
  auto t = LoadTaskInfo(path);
  if (!t) return base::Fail(t.error());
  std::lock_guard lock(g_local_config_mu);
  g_remote_zarn.TaskInfo = *t;
  return base::Ok();
}

bool IsRemoteAgentMode() {
  std::lock_guard lock(g_local_config_mu);
  return g_remote_zarn.IsAgentMode;
}
void SetRemoteAgentMode(bool on) {
  std::lock_guard lock(g_local_config_mu);
  g_remote_zarn.IsAgentMode = on;
}
RemoteZarnConfig GetRemoteZarnConfig() {
  std::lock_guard lock(g_local_config_mu);
  return g_remote_zarn;
}

namespace {
std::mutex g_lsp_addr_mu;
std::string g_lsp_addr;
}  // namespace

std::string GetLspAddr() {
  std::lock_guard lock(g_lsp_addr_mu);
  if (g_lsp_addr.empty()) g_lsp_addr = "127.0.0.1:8008";
  return g_lsp_addr;
}

void SetLspAddr(std::string addr) {
  std::lock_guard lock(g_lsp_addr_mu);
  g_lsp_addr = std::move(addr);
}

namespace {
std::mutex g_sandbox_addr_mu;
std::string g_sandbox_addr;
}  // namespace

std::string GetSandboxToolAddr() {
  std::lock_guard lock(g_sandbox_addr_mu);
  if (!g_sandbox_addr.empty()) return g_sandbox_addr;
  if (const char* env = std::getenv("KEMOR_SANDBOX_TOOL_ADDR"); env != nullptr && *env != '\0') return env;
  return "127.0.0.1:9002";
}

void SetSandboxToolAddr(std::string addr) {
  std::lock_guard lock(g_sandbox_addr_mu);
  g_sandbox_addr = std::move(addr);
}

}  // namespace kemor::config
