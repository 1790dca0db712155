#include "core/heartbeat/heartbeat.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "base/timer.h"
#include "common/logging/logging.h"
#include "common/profiling/profile_stat.h"
#include "config/env_config.h"
#include "core/stable/stable.h"
#include "global/global.h"
#include "global/platform.h"
#include "util/sysinfo.h"

namespace kemor::core::heartbeat {
namespace {

namespace log = common::logging;

// Texts of one heartbeat kind.
struct HeartbeatKind {
  const char* notInitialized;
  const char* sendFailed;
  const char* parseFailed;
  const char* fetched;
  const char* ticks;
  base::Result<std::string> (telemetry::LogReporter::*post)(const telemetry::ZarnReportData&);
};

constexpr HeartbeatKind kHeartbeat{"Reporter is not initialized, skipping heartbeat report", "Failed to send heartbeat: {}",
                                   "Failed to parse heartbeat response", "Heartbeat fetched {} tasks", "Heartbeat ticks",
                                   &telemetry::LogReporter::PostHeartbeat};
constexpr HeartbeatKind kHeartbeatTelemetry{
    "Reporter is not initialized, skipping heartbeat telemetry report", "Failed to send heartbeat telemetry: {}",
    "Failed to parse heartbeat telemetry response", "Heartbeat telemetry fetched {} tasks", "Heartbeat telemetry ticks",
    &telemetry::LogReporter::PostHeartbeatTelemetry};

// Registry key of an IDE in lower case with blanks replaced by "_".
std::string NormalizeIdeKey(const std::string& key) {
  std::string out;
  out.reserve(key.size());
  for (unsigned char c : key) out.push_back(std::isspace(c) ? '_' : static_cast<char>(std::tolower(c)));
  return out;
}

void RunHeartbeat(const HeartbeatKind& kind) {
  auto reporter = telemetry::GetReporter();
  if (!reporter) {
    log::Warn(kind.notInitialized);
    return;
  }
  auto record = telemetry::ReportData("zarn_heartbeat", "", HeartbeatData());
  auto body = ((*reporter).*kind.post)(record);
  if (!body) log::Debug(fmt::format(fmt::runtime(kind.sendFailed), body.error().String()));
  auto mission = body ? ParseMission(*body) : base::Result<Mission>(base::Fail("no answer"));
  if (!mission) {
    log::Warn(kind.parseFailed);
    return;
  }
  if (mission->tasks.empty()) {
    log::Debug(kind.ticks);
    return;
  }
  RunTasks(mission->tasks);
  log::Debug(fmt::format(fmt::runtime(kind.fetched), mission->tasks.size()));
}

}  // namespace

base::Result<Mission> ParseMission(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Fail("heartbeat answer is not a JSON object");
  Mission m;
  try {
    if (auto it = j.find("version"); it != j.end() && !it->is_null()) m.version = it->get<int64_t>();
    if (auto it = j.find("tasks"); it != j.end() && !it->is_null()) m.tasks = it->get<std::vector<Task>>();
  } catch (const nlohmann::json::exception& e) {
    return base::Failf("heartbeat answer: {}", e.what());
  }
  return m;
}

std::string HostSystem() {
  const auto& p = global::CurrentPlatform();
  std::string arch = p.Arch == "arm64" ? "aarch64" : p.Arch == "amd64" ? "x86_64" : p.Arch;
  return arch + "_" + p.OS;
}

telemetry::EventData HeartbeatData() {
  telemetry::EventData data;
  data["host_system"] = HostSystem();
  data["os_version"] = util::GetOsVersion();
  data["tag"] = config::Remote().HeartbeatTag;

  std::vector<std::string> types;
  for (const auto& [key, ide] : global::IdeInfoSnapshot()) {
    auto name = NormalizeIdeKey(key);
    data["ide_" + name + "_version"] = ide.ideVersion;
    data["ide_" + name + "_plugin_version"] = ide.pluginVersion;
    types.push_back(std::move(name));
  }
  std::sort(types.begin(), types.end());
  std::string joined;
  for (const auto& t : types) joined += (joined.empty() ? "" : ";") + t;
  data["ide_types"] = joined;

  auto& stat = common::profiling::GlobalProfileStat();
  if (stat.IsValid()) {
    if (auto exported = stat.Export(); !exported) {
      log::Warnf("Failed to export profiler info: {}", exported.error().String());
    } else {
      data.insert(exported->begin(), exported->end());
    }
    // the next heartbeat of either kind carries only newer samples
    stat.Reset();
  }
  for (auto& [k, v] : util::BuildDeviceInformation()) data[k] = v;
  return data;
}

void ReportHeartbeat() { RunHeartbeat(kHeartbeat); }
void ReportHeartbeatTelemetry() { RunHeartbeat(kHeartbeatTelemetry); }

base::Duration HeartbeatPeriod() {
  return global::IsReleaseVersion() ? base::Duration(std::chrono::minutes(15)) : base::Duration(std::chrono::minutes(2));
}

void InitHeartbeat(const base::Context& ctx) {
  base::Every(ctx, HeartbeatPeriod(), [ctx] { stable::GoSafe(ctx, ReportHeartbeat, stable::SceneSystem); });
}

void InitHeartbeatTelemetry(const base::Context& ctx) {
  base::Every(ctx, kHeartbeatTelemetryPeriod, [ctx] { stable::GoSafe(ctx, ReportHeartbeatTelemetry, stable::SceneSystem); });
}

}  // namespace kemor::core::heartbeat
