#pragma once
// The settings methods: read and change the user settings, the calling client's project configuration
// and the usage-statistics switch. Changes reach every client through the settings store's broadcast.

#include <string>

#include "core/transport/handler/rpc/typed.h"
#include "definition/records.h"
#include "definition/settings_records.h"
#include "util/record.h"

namespace kemor::core::api::config {

namespace rpc = core::transport::handler::rpc;
using rpc::Json;

// The caller's project configuration as sent: `quest` may be null.
struct ProjectConfigurationParam {
  Json quest;
  KEMOR_FIELDS(io.any("quest", s.quest);)
};
KEMOR_RECORD(ProjectConfigurationParam);

// Error code of a settings change the store refused.
inline constexpr std::string_view kConfigUpdateFailed = "CONFIG_UPDATE_FAILED";

base::Result<definition::GlobalConfigParam> GetGlobalHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<definition::Response> UpdateGlobalHandler(rpc::HandlerContext& hc, definition::GlobalConfigParam& p);
base::Result<definition::Response> UpdateGlobalMcpAutoRunHandler(rpc::HandlerContext& hc, definition::GlobalConfigParam& p);
base::Result<definition::Response> UpdateGlobalTerminalRunModeHandler(rpc::HandlerContext& hc, definition::GlobalConfigParam& p);
base::Result<definition::ConfigUpdateResult> UpdateProjectConfigurationHandler(rpc::HandlerContext& hc, ProjectConfigurationParam& p);
base::Result<definition::Response> AppendCommandAllowListHandler(rpc::HandlerContext& hc, definition::ConfigCommandListParam& p);
base::Result<definition::Response> RemoveCommandAllowListHandler(rpc::HandlerContext& hc, definition::ConfigCommandListParam& p);
base::Result<definition::Response> AppendCommandDenyListHandler(rpc::HandlerContext& hc, definition::ConfigCommandListParam& p);
base::Result<definition::Response> RemoveCommandDenyListHandler(rpc::HandlerContext& hc, definition::ConfigCommandListParam& p);
base::Result<definition::Response> UpdateGlobalWebToolsAutoExecuteHandler(rpc::HandlerContext& hc,
                                                                           definition::ConfigWebToolsExecutionModeParam& p);
base::Result<definition::ConfigEndpointParam> GetEndpointHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<definition::ConfigUpdateResult> UpdateEndpointHandler(rpc::HandlerContext& hc, definition::ConfigEndpointParam& p);
base::Result<definition::ConfigUpdateResult> UpdateBatchHandler(rpc::HandlerContext& hc, definition::ConfigBatchUpdateParam& p);
base::Result<rpc::EmptyResponse> ChangeSettingsHandler(rpc::HandlerContext& hc, definition::UserSettingChangedParams& p);

// Tells every client of an endpoint change ("config/changeEndpoint", awaited per client and not cut
// short by the end of the call) and, in a task of its own, empties the model list of the old endpoint.
void BroadcastEndpointChange(const base::Context& ctx, const std::string& endpoint);

// Registers the methods above and subscribes BroadcastEndpointChange to the account package's
// endpoint change.
void InitHandlers();

}  // namespace kemor::core::api::config
