#include "auth/device_token/device_token.h"

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/clock.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "common/remoting/client/http.h"
#include "config/env_config.h"
#include "config/settings_ops.h"
#include "util/process_values.h"

namespace kemor::auth::device_token {
namespace lg = common::logging;
namespace http = common::remoting::client;

namespace {

constexpr int64_t kFreshMillis = 300000;
constexpr const char* kDefaultRegionHost = "center.kemor.dev";

struct machineInfoCache {
  std::string machineToken;
  std::string machineType;
  int64_t updateAt = 0;
};

struct tokenResult {
  std::string Token, Type, Stdout, Stderr;
};

std::shared_mutex g_dtCacheLock;
std::optional<machineInfoCache> g_dtMemoryCache;
std::atomic<bool> g_dtRunnerBusy{false};
std::mutex g_dtRegionMu;
std::string g_dtRegion;
std::mutex g_dtSettingsMu;
RunnerSettings g_dtSettings;

RunnerSettings Settings() {
  std::lock_guard lock(g_dtSettingsMu);
  return g_dtSettings;
}

tokenResult RunMachineInfo(const std::string& cached_token, const std::string& cached_type) {
  RunnerSettings s = Settings();
  if (s.executable.empty()) {
    lg::Debug("machine info skipped: this program names no machine-info executable");
    return {};
  }
  std::string region;
  {
    std::lock_guard lock(g_dtRegionMu);
    region = g_dtRegion;
  }
  if (region.empty()) {
    region = getPAVOKRegion();
    if (region.empty()) {
      lg::Error("PAVOK: Failed to get region");
      return {};
    }
    std::lock_guard lock(g_dtRegionMu);
    g_dtRegion = region;
  }
  lg::Infof("PAVOK: Using region: {}", region);
  const std::string& exe = s.executable;
  base::ProcessOptions opts;
  opts.argv = {exe, "machine-info", "-r", region, "-t", cached_type, "-w", util::process::WorkDir};
  // the token travels in the environment: the command line is readable by every local user
  opts.extra_env = {std::string(kMachineTokenEnv) + "=" + cached_token};
  opts.timeout = s.timeout.count() > 0 ? s.timeout : base::Duration(std::chrono::seconds(120));
  opts.stdin_null = true;
  lg::Info("Fetching machine info ...");
  auto run = base::RunProcess(base::Background(), opts);
  tokenResult r;
  if (run) {
    r.Stdout = run->out;
    r.Stderr = run->err;
  } else if (auto* partial = run.error().As<base::ProcessResult>()) {
    r.Stdout = partial->out;
    r.Stderr = partial->err;
  }
  if (!r.Stderr.empty()) lg::Warnf("Machine info error: {}", r.Stderr);
  base::Status failed = run ? run->Check() : base::Fail(run.error());
  if (!failed) {
    lg::Errorf("Error get machine info: {}\n", failed.error().String());
    return r;
  }
  auto parsed = ParseMachineInfoOutput(r.Stdout);
  if (!parsed) {
    lg::Errorf("Error parse machine info: {}\n", "no JSON object line in the output");
    return r;
  }
  r.Token = parsed->first;
  r.Type = parsed->second;
  if (!r.Token.empty() && !r.Type.empty()) {
    refreshCache(r.Token, r.Type);
    lg::Info("machine info cached");
  } else {
    lg::Warn("machine info incomplete, skip caching");
  }
  return r;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> ParseMachineInfoOutput(std::string_view out) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t nl = out.find('\n', start);
    lines.push_back(out.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string line(base::TrimSpace(*it));
    if (line.size() < 2 || line.front() != '{' || line.back() != '}') continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto text = [&](const char* key) {
      auto f = j.find(key);
      return f != j.end() && f->is_string() ? f->get<std::string>() : std::string();
    };
    return std::make_pair(text("machineToken"), text("machineType"));
  }
  return std::nullopt;
}

CachedMachineInfo getMachineInfoWithCache() {
  std::shared_lock lock(g_dtCacheLock);
  if (!g_dtMemoryCache) return {};
  int64_t age = base::UnixMillis(base::Now()) - g_dtMemoryCache->updateAt;
  bool fresh = g_dtMemoryCache->updateAt > 0 && age <= kFreshMillis;
  return {g_dtMemoryCache->machineToken, g_dtMemoryCache->machineType, fresh};
}

void refreshCache(const std::string& token, const std::string& type) {
  std::unique_lock lock(g_dtCacheLock);
  g_dtMemoryCache = machineInfoCache{token, type, base::UnixMillis(base::Now())};
}

std::pair<std::string, std::string> fetchToken(bool use_cache) {
  CachedMachineInfo cached = getMachineInfoWithCache();
  if (use_cache && cached.fresh) return {cached.token, cached.type};
  bool expected = false;
  if (!g_dtRunnerBusy.compare_exchange_strong(expected, true)) {
    lg::Debug("machine-info process is already running");
    return {cached.token, cached.type};
  }
  auto done = std::make_shared<std::promise<tokenResult>>();
  auto result = done->get_future();
  base::Go([done, token = cached.token, type = cached.type] {
    tokenResult r;
    try {
      r = RunMachineInfo(token, type);
    } catch (const std::exception& e) {
      lg::Errorf("Error get machine info: {}\n", e.what());
    }
    g_dtRunnerBusy.store(false);
    done->set_value(std::move(r));
  });
  if (use_cache) {
    lg::Debug("machine info refresh started in the background");
    return {cached.token, cached.type};
  }
  tokenResult r = result.get();
  return {r.Token, r.Type};
}

std::string getPAVOKRegion() {
  try {
    RunnerSettings s = Settings();
    std::string host = !s.region_host.empty()                       ? s.region_host
                       : !config::Remote().RegionEndpointHost.empty() ? config::Remote().RegionEndpointHost
                                                                      : kDefaultRegionHost;
    std::string origin = host.find("://") != std::string::npos ? host : "https://" + host;
    http::Request req;
    req.method = "GET";
    req.url = origin + "/algo/api/v2/service/region/endpoints";
    http::TransportSettings ts;
    std::string proxy = config::GetProxyUrl();
    if (!proxy.empty()) {
      if (proxy.find("://") == std::string::npos) {
        lg::Warnf("Failed to parse proxy URL {}: {}", proxy, "missing scheme");
      } else {
        ts.proxy_url = proxy;
        lg::Infof("Using proxy for pavok: {}", proxy);
      }
    }
    http::Client client(std::chrono::seconds(10), std::make_shared<http::CurlTransport>(ts));
    auto resp = client.Do(base::Background(), req);
    if (!resp) {
      lg::Warnf("Failed to send PAVOK region request: {}", resp.error().String());
      return "";
    }
    if (resp->status != 200) {
      lg::Warnf("Failed to get PAVOK region response: {}, body: {}", resp->status, resp->body);
      return "";
    }
    lg::Infof("Successfully fetched PAVOK region config: {}", resp->body);
    auto j = nlohmann::json::parse(resp->body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      lg::Warnf("Failed to parse PAVOK region response: {}", "not a JSON object");
      return "";
    }
    auto nodes = j.find("inferNodes");
    if (nodes == j.end() || !nodes->is_array() || nodes->empty() || !(*nodes)[0].is_string()) {
      lg::Warn("infer nodes not found or empty in dataNodeMap");
      return "";
    }
    std::string first = (*nodes)[0].get<std::string>();
    lg::Infof("Processing first infer node: {}", first);
    std::string digits;
    static const RE2 kApiDigits("api(\\d+)");
    if (!RE2::PartialMatch(first, kApiDigits, &digits)) {
      lg::Warnf("Failed to extract region number from: {}", first);
      return "";
    }
    lg::Infof("Successfully extracted PAVOK region: {} from {}", digits, first);
    return digits;
  } catch (const std::exception& e) {
    lg::Errorf("Panic in getPAVOKRegion: {}", e.what());
    return "";
  }
}

void SetRunnerSettings(RunnerSettings s) {
  std::lock_guard lock(g_dtSettingsMu);
  g_dtSettings = std::move(s);
}

void UseOwnExecutable() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (exe.empty()) {
    lg::Errorf("Error get executable file: {}\n", "no path of the running program");
    return;
  }
  std::lock_guard lock(g_dtSettingsMu);
  g_dtSettings.executable = std::move(exe);
}

void ResetForTest() {
  {
    std::unique_lock lock(g_dtCacheLock);
    g_dtMemoryCache.reset();
  }
  std::lock_guard lock(g_dtRegionMu);
  g_dtRegion.clear();
}

}  // namespace kemor::auth::device_token
