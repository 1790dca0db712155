#pragma once
// The user settings store over app-config.json: the settings record under a read-write lock,
// validated updates that write the whole file, keyed change listeners and update callbacks.

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "util/record.h"

namespace kemor::config {

using Json = nlohmann::json;

struct Config {
  std::string ProxyMode;
  std::string HttpProxy;
  std::string Endpoint;
  std::string CommandAllowList;
  std::string CommandDenyList;
  std::string McpAutoRun;
  std::string TerminalRunMode;
  std::string WebToolsExecutionMode;
  std::string AskModeUseTools;
  std::string EditFileTool;
  std::string PreferredLanguage;
  bool EnableAutoMemory = false;
  std::string PlanModeRunConfig;
  std::string BrowserRunMode;
  std::string BrowserToolsRunMode;
  std::string McpDynamicLoad;
  bool operator==(const Config&) const = default;
  KEMOR_FIELDS(io("proxyMode", s.ProxyMode);
               io("httpProxy", s.HttpProxy);
               io("endpoint", s.Endpoint);
               io("commandAllowList", s.CommandAllowList);
               io("commandDenyList", s.CommandDenyList);
               io("mcpAutoRun", s.McpAutoRun);
               io("terminalRunMode", s.TerminalRunMode);
               io("webToolsExecutionMode", s.WebToolsExecutionMode);
               io("askModeUseTools", s.AskModeUseTools);
               io("editFileTool", s.EditFileTool);
               io("preferredLanguage", s.PreferredLanguage);
               io("enableAutoMemory", s.EnableAutoMemory);
               io("planModeRunConfig", s.PlanModeRunConfig);
               io("browserRunMode", s.BrowserRunMode);
               io("browserToolsRunMode", s.BrowserToolsRunMode);
               io("mcpDynamicLoad", s.McpDynamicLoad);)
};
KEMOR_RECORD(Config);

inline constexpr const char* kDefaultCommandDenyList = "rm,mv,sudo,wget,curl,chown";

Config NewDefaultConfig();
// The record as the file holds it: every key, in order.
nlohmann::ordered_json ConfigToJson(const Config& c);
// Reads keys without regard to case (exact match first); unknown keys are ignored, missing ones
// keep the values of `into`. A value of the wrong type is an error.
base::Status ConfigFromJson(const Json& j, Config& into);
// The JSON keys of the settings, in order.
const std::vector<std::string>& ConfigKeys();

struct ConfigChangeEvent {
  std::string Key;
  Json OldValue;  // null when there was none
  Json NewValue;
};

class ConfigListener {
 public:
  virtual ~ConfigListener() = default;
  virtual base::Status OnConfigChanged(const ConfigChangeEvent& event) = 0;
};

class ConfigListenerFunc : public ConfigListener {
 public:
  explicit ConfigListenerFunc(std::function<base::Status(const ConfigChangeEvent&)> fn) : fn_(std::move(fn)) {}
  base::Status OnConfigChanged(const ConfigChangeEvent& event) override { return fn_(event); }

 private:
  std::function<base::Status(const ConfigChangeEvent&)> fn_;
};

using UpdateCallback = std::function<base::Status()>;

struct ListenerRegistration {
  std::string ID;
  std::vector<std::string> Keys;
  std::shared_ptr<ConfigListener> Listener;
};

struct CallbackRegistration {
  std::string ID;
  UpdateCallback Callback;
};

using Validator = std::function<base::Status(const Json& value)>;
using ValidatorTable = std::map<std::string, Validator>;

// The validators, keyed by the legacy settings' names: proxy_mode, mcp_auto_run,
// quest_mode_enable, enable_auto_memory.
const ValidatorTable& Validators();

// Runs notification jobs one after another on a background task, in the order they were posted.
class SerialNotifier {
 public:
  void Post(std::function<void()> job);

 private:
  struct State {
    std::mutex mu;
    std::deque<std::function<void()>> jobs;
    bool running = false;
  };
  static void Drain(std::shared_ptr<State> st);
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

class UserConfigManager {
 public:
  UserConfigManager(std::string path, ValidatorTable validators);

  Config GetConfig() const;
  std::optional<Json> Get(const std::string& key) const;

  // `saved`, when given, receives the outcome of writing the file after a change (a failed save is
  // logged and does not fail the update itself).
  base::Status Update(const std::string& key, const Json& value, base::Status* saved = nullptr);
  // Every key is validated and type-checked before any is applied; listeners hear the changes in
  // the order given.
  base::Status BatchUpdate(const std::vector<std::pair<std::string, Json>>& updates, base::Status* saved = nullptr);
  base::Status BatchUpdate(const nlohmann::ordered_json& updates, base::Status* saved = nullptr);

  base::Status RegisterListener(const std::string& id, const std::vector<std::string>& keys,
                                std::shared_ptr<ConfigListener> listener);
  base::Status RegisterCallback(const std::string& id, UpdateCallback callback);

  const std::string& Path() const { return path_; }
  // Whether the settings file was there when the store was made.
  bool FileExistedAtStart() const { return fileExisted_; }
  // The backup made of an unreadable file at start, or empty.
  const std::string& BackupPath() const { return backupPath_; }

 private:
  friend base::Result<std::shared_ptr<UserConfigManager>> NewUserConfigManager(const std::string&, ValidatorTable);
  friend std::shared_ptr<UserConfigManager> NewMemoryUserConfigManager(ValidatorTable);

  base::Status LoadFromFile();
  base::Status SaveLocked() const;  // caller holds mu_
  base::Status CorrectLanguage();
  void NotifyLocked(const std::vector<ConfigChangeEvent>& changes);

  Config config_;
  mutable std::shared_mutex mu_;
  ValidatorTable validators_;
  std::vector<ListenerRegistration> listeners_;
  mutable std::shared_mutex listenerMu_;
  std::vector<CallbackRegistration> callbacks_;
  mutable std::shared_mutex callbackMu_;
  std::string path_;
  bool fileExisted_ = false;
  std::string backupPath_;
  SerialNotifier notifier_;
};

base::Result<std::shared_ptr<UserConfigManager>> NewUserConfigManager(const std::string& path,
                                                                       ValidatorTable validators = Validators());
std::shared_ptr<UserConfigManager> NewMemoryUserConfigManager(ValidatorTable validators = Validators());

// The process-wide store; null until the configuration start-up made it.
std::shared_ptr<UserConfigManager> UserConfig();
void SetUserConfig(std::shared_ptr<UserConfigManager> store);

// Log forms.
std::string MaskSensitive(const std::string& value);
std::string FormatLogValue(const Json& value);
std::string MaskedConfigText(const Config& c);

}  // namespace kemor::config
