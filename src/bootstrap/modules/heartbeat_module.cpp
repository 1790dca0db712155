#include "bootstrap/modules/heartbeat_module.h"

#include <fmt/format.h>

#include "core/heartbeat/heartbeat.h"
#include "core/heartbeat/tasks.h"
#include "core/otl/otl.h"
#include "core/stable/stable.h"
#include "core/transport/comm_server.h"
#include "core/transport/handler/rpc/rpc.h"

namespace kemor::bootstrap::modules {
namespace {

std::optional<std::vector<core::heartbeat::FlagClient>> LocalServerClients() {
  auto server = core::transport::handler::rpc::ZarnServerInst();
  if (!server) return std::nullopt;
  std::vector<core::heartbeat::FlagClient> out;
  for (const auto& [client, ide] : server->ideInfo.Dump()) {
    core::heartbeat::FlagClient c;
    c.Id = fmt::format("{}", static_cast<const void*>(client.get()));
    c.Ide = ide;
    c.Notify = [client](const std::string& method, const std::string& params) {
      return core::transport::SendNotificationToClient(base::Background(), client, method, params);
    };
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

base::Status StartHeartbeatModule(const base::Context&) {
  core::heartbeat::SetFlagClientLister(LocalServerClients);
  core::heartbeat::InitHeartbeat(base::Background());
  core::heartbeat::InitHeartbeatTelemetry(base::Background());
  return base::Ok();
}

void RunPostStartHooks() {
  core::otl::Initialize();
  core::stable::GoSafe(base::Background(), core::heartbeat::ReportHeartbeat, core::stable::SceneBootstrap);
}

}  // namespace kemor::bootstrap::modules
