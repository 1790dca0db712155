#include "cmd/utility.h"

#include <fmt/format.h>

#include <ostream>

#include "bootstrap/modules/adapter/adapter.h"
#include "bootstrap/modules/logger_adapter.h"
#include "bootstrap/modules/service_modules.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "config/telemetry_regions.h"
#include "config/user_config.h"
#include "core/telemetry/reporter.h"
#include "global/global.h"
#include "remoting/clients.h"
#include "remoting/regionha/failover.h"
#include "remoting/request.h"
#include "remoting/settings.h"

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

}  // namespace kemor::cmd
