#include "cmd/utility.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <ostream>
#include <sstream>

#include "bootstrap/modules/adapter/adapter.h"
#include "bootstrap/modules/logger_adapter.h"
#include "bootstrap/modules/service_modules.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "config/telemetry_regions.h"
#include "config/user_config.h"
#include "core/telemetry/reporter.h"
#include "core/transport/ipc/ipc_server.h"
#include "global/global.h"
#include "remoting/clients.h"
#include "remoting/regionha/failover.h"
#include "remoting/request.h"
#include "remoting/settings.h"
#include "util/folders.h"

namespace kemor::cmd {

namespace {

// The configuration load of the commands, with the remote service's deployment values of env.json.
void loadConfig() {
  config::InitLocalConfig();
  if (auto st = remoting::LoadSettings(); !st) common::logging::Warnf("Failed to load remoting settings: {}", st.error().String());
}

}  // namespace

void runVersion(std::ostream& out) {
  out << fmt::format("version: {}\n", global::ZarnVersion);
  out << fmt::format("client build options: proruct type: {}, build form type: {}, build commitId: {}\n", "kemor",
                     global::BuildFormType, global::BuildCommitId);
  out.flush();

  loadConfig();
  // default settings, never written back to app-config.json
  config::SetUserConfig(config::NewMemoryUserConfigManager());
  // adapters, system proxy, then the clients built with it
  bootstrap::modules::StartRemoting();

  if (auto st = remoting::PingBigModelServer(); st) {
    out << "Access server success\n";
  } else {
    out << fmt::format("Access server failed: {}\n", st.error().String());
  }
  out.flush();
}

void runUninstall() {
  loadConfig();
  bootstrap::modules::adapter::InstallCurrentUserProvider();
  config::InstallTelemetryRegionSource();
  remoting::regionha::InstallRegionDnsHooks();
  remoting::InitClients();
  core::telemetry::InstallReporter(bootstrap::modules::TelemetryReporterOptions());
  // the engine log is not set up by this command, so a failure reaches no log
  (void)core::telemetry::ReportSync("zarn_uninstall", "", {});
}

namespace {

struct ZarnProcessInfo {
  int64_t pid = 0;
  std::string ipcServerPath;
};

base::Result<ZarnProcessInfo> findZarnInfo() {
  const std::string path = util::GetZarnHomePath() + "/.info.json";
  std::ifstream in(path);
  if (!in) return base::Failf("failed to read info file {}: {}", path, std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Failf("failed to parse info file: invalid JSON");
  ZarnProcessInfo info;
  try {
    info.pid = j.value("pid", int64_t{0});
    info.ipcServerPath = j.value("ipcServerPath", std::string());
  } catch (const nlohmann::json::exception& e) {
    return base::Failf("failed to parse info file: {}", e.what());
  }
  if (info.ipcServerPath.empty()) return base::Fail("IPCServerPath is empty in info file");
  return info;
}

// The engine's answer as Go prints a record with field names.
std::string DescribeReply(const std::string& result) {
  auto j = nlohmann::json::parse(result, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return result;
  auto text = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : j.value(k, nlohmann::json()).dump(); };
  return fmt::format("{{Success:{} Message:{} Duration:{} OutputDir:{}}}", j.value("success", false), text("message"),
                     j.value("duration", int64_t{0}), text("outputDir"));
}

base::Status callProfiler(int durationSeconds, std::ostream& out) {
  auto info = findZarnInfo();
  if (!info) return base::Fail(info.error().Wrap("failed to find zarn info"));
  out << fmt::format("Found zarn process (PID: {}) at: {}\n", info->pid, info->ipcServerPath);
  core::transport::ipc::IPCClient client(info->ipcServerPath);
  KEMOR_TRY(client.Connect(base::Background()));
  auto reply = client.Call(base::Background(), "profiler/start", nlohmann::json{{"duration", durationSeconds}}.dump());
  (void)client.Close();
  if (!reply) return base::Fail(reply.error().Wrap("RPC call failed"));
  out << fmt::format("Profiler started successfully. Result: {}\n", DescribeReply(*reply));
  return base::Ok();
}

}  // namespace

base::Status runProfiler(int durationSeconds, const std::string& workDir, std::ostream& out) {
  if (durationSeconds <= 0) return base::Failf("duration must be positive, got {}", durationSeconds);
  out << fmt::format("Starting profiler for {} seconds...\n", durationSeconds);
  if (!workDir.empty()) {
    out << fmt::format("Using custom work directory: {}\n", workDir);
    global::WorkDir = workDir;
  }
  if (auto st = callProfiler(durationSeconds, out); !st) return base::Fail(st.error().Wrap("profiler error"));
  out << "Profiler started successfully!\n";
  out.flush();
  return base::Ok();
}

}  // namespace kemor::cmd
