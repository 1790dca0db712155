#pragma once
// Temporary: replaced by the real packages (global values, general utilities, editor identity,
// task launcher) when they land. Each stand-in has only the behaviour this package relies on.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kemor::config::standin {

// --- process-wide values (package global) ---
std::string BuildFormType();             // "", "ide" or "plugin"
void SetBuildFormType(std::string v);
std::string ZarnVersion();               // "1.0.0.dev" by default
void SetZarnVersion(std::string v);
bool IsReleaseVersion();                 // "dev" no; otherwise exactly three dot-separated parts
bool DebugMode();
void SetDebugMode(bool v);
std::string HttpsProxy();                // the system proxy
void SetHttpsProxy(std::string v);
std::string EnvConfigFilePath();         // the envConfig start flag
void SetEnvConfigFilePath(std::string v);
std::string WorkDir();
void SetWorkDir(std::string v);

// --- general utilities ---
std::string GetZarnCachePath();          // <WorkDir>/cache, else $KEMOR_HOME/cache, else ~/.kemor/cache
std::string GetZarnProcessPath();        // $KEMOR_PROCESS_HOME, else the executable's folder cut before "/bin/"
std::string GetSystemLanguage();         // from LANGUAGE, LC_ALL, LC_MESSAGES, LANG; lower case, "-" separated
std::string MapSystemLanguageToSupported(std::string_view code);
std::vector<std::string> SplitCommands(std::string_view line);

// --- editor identity (sent with initialize) ---
struct IdeConfig {
  std::string IdeSeries;
  std::string IdePlatform;
  std::string IdeVersion;
  std::string PluginVersion;
  std::string PluginPublisher;
  std::string PluginName;
  std::string AppRoot;
};

// --- guarded task launcher: runs fn on the task pool, catching and logging what it throws ---
void Go(std::string_view scene, std::function<void()> fn);

}  // namespace kemor::config::standin
