// Temporary: replaced by the real packages when they land.
#include "config/standin_deps.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/task_pool.h"
#include "common/logging/logging.h"

namespace kemor::config::standin {
namespace {
std::mutex g_mu;
std::string g_build_form;
std::string g_version = "1.0.0.dev";
std::string g_https_proxy;
std::string g_env_config_path;
std::string g_work_dir;
std::atomic<bool> g_debug{false};

std::string Get(const std::string& v) {
  std::lock_guard lock(g_mu);
  return v;
}
void Put(std::string& slot, std::string v) {
  std::lock_guard lock(g_mu);
  slot = std::move(v);
}
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

std::string BuildFormType() { return Get(g_build_form); }
void SetBuildFormType(std::string v) { Put(g_build_form, std::move(v)); }
std::string ZarnVersion() { return Get(g_version); }
void SetZarnVersion(std::string v) { Put(g_version, std::move(v)); }
bool IsReleaseVersion() {
  std::string v = ZarnVersion();
  if (v == "dev") return false;
  return std::count(v.begin(), v.end(), '.') == 2;
}
bool DebugMode() { return g_debug.load(); }
void SetDebugMode(bool v) { g_debug.store(v); }
std::string HttpsProxy() { return Get(g_https_proxy); }
void SetHttpsProxy(std::string v) { Put(g_https_proxy, std::move(v)); }
std::string EnvConfigFilePath() { return Get(g_env_config_path); }
void SetEnvConfigFilePath(std::string v) { Put(g_env_config_path, std::move(v)); }
std::string WorkDir() { return Get(g_work_dir); }
void SetWorkDir(std::string v) { Put(g_work_dir, std::move(v)); }

std::string GetZarnCachePath() {
  namespace fs = std::filesystem;
  if (auto w = WorkDir(); !w.empty()) return (fs::path(w) / "cache").string();
  if (auto h = Env("KEMOR_HOME"); !h.empty()) return (fs::path(h) / "cache").string();
  std::string home = Env("HOME");
  if (home.empty()) home = "/tmp";
  return (fs::path(home) / ".kemor" / "cache").string();
}

std::string GetZarnProcessPath() {
  if (auto p = Env("KEMOR_PROCESS_HOME"); !p.empty()) return p;
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec).string();
  if (!ec) {
    auto pos = exe.rfind("/bin/");
    if (pos != std::string::npos && pos > 0) return exe.substr(0, pos);
  }
  std::string home = Env("HOME");
  return home.empty() ? std::string("/tmp/.kemor") : home + "/.kemor";
}

std::string GetSystemLanguage() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = Env(name);
    if (v.empty()) continue;
    if (auto c = v.find(':'); c != std::string::npos) v.resize(c);
    if (auto c = v.find_first_of(".@"); c != std::string::npos) v.resize(c);
    if (v == "C" || v == "POSIX" || v.empty()) continue;
    std::replace(v.begin(), v.end(), '_', '-');
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return v;
  }
  return "";
}

std::string MapSystemLanguageToSupported(std::string_view code) {
  if (code.empty()) return "";
  std::string lower(code);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  static const char* kSupported[] = {"en", "zh-cn"};
  for (const char* s : kSupported) {
    if (lower == s) return lower;
  }
  if (lower.rfind("zh-hant", 0) != 0) {
    std::string head = lower.substr(0, lower.find('-'));
    for (const char* s : kSupported) {
      if (head == s) return head;
    }
  }
  return "en";
}

std::vector<std::string> SplitCommands(std::string_view line) {
  // Split at "|", "&&" and ";" outside quoted text; trim; drop empty pieces.
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  auto flush = [&] {
    auto b = cur.find_first_not_of(" \t\r\n");
    auto e = cur.find_last_not_of(" \t\r\n");
    if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
    cur.clear();
  };
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      cur.push_back(c);
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      cur.push_back(c);
    } else if (c == '|' || c == ';') {
      flush();
    } else if (c == '&' && i + 1 < line.size() && line[i + 1] == '&') {
      flush();
      ++i;
    } else {
      cur.push_back(c);
    }
  }
  flush();
  return out;
}

void Go(std::string_view scene, std::function<void()> fn) {
  base::Go([scene = std::string(scene), fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      common::logging::Errorf("task {} panic: {}", scene, e.what());
    } catch (...) {
      common::logging::Errorf("task {} panic: unknown", scene);
    }
  });
}

}  // namespace kemor::config::standin
