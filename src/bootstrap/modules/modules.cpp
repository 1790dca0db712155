#include "bootstrap/modules/modules.h"

#include "bootstrap/modules/logger_adapter.h"
#include "common/logging/logging.h"
#include "config/telemetry_regions.h"
#include "core/api/api.h"
#include "core/experiment/util_flags.h"
#include "core/transport/auth_broadcast.h"
#include "core/transport/comm_server.h"
#include "storage/database/database.h"
#include "storage/factory/factory.h"
#include "util/folders.h"

namespace kemor::bootstrap::modules {

const std::vector<ModuleSpec>& RegistrationTable() {
  static const std::vector<ModuleSpec> table = {
      {"remoting", {}},
      {"heartbeat", {"remoting", "vexum"}},
      {"vmdetector", {"remoting", "user"}},
      {"profiler", {}},
      {"api", {}},
      {"transport", {}},
      {"region", {"remoting"}},
      {"quest", {"database", "user", "remoting"}},
      {"vexum", {"remoting"}},
      {"pavok", {}},
      {"database", {}},
      {"kvstore", {}},
      {"user", {"database", "remoting"}},
      {"prompt", {"remoting"}},
      {"locale", {"remoting"}},
      {"index_setting", {}},
      {"extension", {"remoting"}},
      {"mcp", {"remoting"}},
      {"model", {"remoting", "user"}},
      {"meta", {"database", "remoting"}},
      {"agents", {}},
      {"dizuvedu", {"database", "remoting"}},
      {"graph", {}},
      {"git", {}},
      {"worktree", {"quest"}},
      {"tracker", {}},
      {"remote_control", {"remoting", "user"}},
      {"hook", {}},
  };
  return table;
}

base::Status WaitingModule::Start(const base::Context& ctx) {
  auto manager = ManagerFromContext(ctx);
  for (const auto& dep : waitsFor_) {
    if (!manager) return base::Failf("wait for {} module failed: no module manager", dep);
    if (auto st = manager->WaitForModule(ctx, dep); !st) {
      if (name_ == "worktree") return st;  // this one hands the manager's error on unchanged
      return base::Fail(st.error().Wrap(fmt::format("wait for {} module failed", dep)));
    }
  }
  return start_ ? start_(ctx) : base::Ok();
}

base::Status WaitingModule::Stop(const base::Context& ctx) { return stop_ ? stop_(ctx) : base::Ok(); }

void RegisterModules(const std::shared_ptr<BootstrapManager>& manager, bool remoteAgentMode) {
  (void)remoteAgentMode;  // read by the user module once accounts are built
  core::experiment::InstallUtilFlagSource();
  config::InstallTelemetryRegionSource();
  for (const auto& entry : RegistrationTable()) {
    std::vector<std::string> deps(entry.waitsFor.begin(), entry.waitsFor.end());
    WaitingModule::Fn start;
    if (std::string_view(entry.name) == "remoting") {
      start = [](const base::Context&) -> base::Status {
        StartRemoting();
        return base::Ok();
      };
    }
    if (std::string_view(entry.name) == "transport") {
      start = [](const base::Context&) -> base::Status {
        core::transport::RegisterConfigBroadcastListener();
        core::transport::RegisterAuthBroadcastListener();
        return base::Ok();
      };
    }
    WaitingModule::Fn stop;
    if (std::string_view(entry.name) == "api") {
      start = [](const base::Context&) -> base::Status {
        core::api::Initialize();
        return base::Ok();
      };
    }
    if (std::string_view(entry.name) == "database") {
      start = [](const base::Context& ctx) -> base::Status {
        if (auto st = storage::database::InitDatabase(); !st) {
          common::logging::FromContext(ctx).Errorf("Init database failed: {}", st.error().String());
          return st;
        }
        return base::Ok();
      };
      stop = [](const base::Context& ctx) -> base::Status {
        storage::database::Close();
        common::logging::FromContext(ctx).Info("Database closed");
        return base::Ok();
      };
    }
    if (std::string_view(entry.name) == "kvstore") {
      start = [](const base::Context&) -> base::Status { return storage::factory::StartKvStore(util::GetZarnHomePath()); };
      stop = [](const base::Context&) -> base::Status {
        storage::factory::StopKvStore();
        return base::Ok();
      };
    }
    manager->MustRegister(
        std::make_shared<WaitingModule>(entry.name, std::move(deps), std::move(start), std::move(stop)));
  }
}

}  // namespace kemor::bootstrap::modules
