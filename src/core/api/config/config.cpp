#include "core/api/config/config.h"

#include "auth/events.h"
#include "auth/login_server.h"
#include "chat/util/model_config.h"
#include "config/settings_ops.h"
#include "config/user_config.h"
#include "core/stable/stable.h"
#include "core/transport/comm_server.h"
#include "global/global.h"
#include "util/record_io.h"

namespace kemor::core::api::config {

namespace cfg = ::kemor::config;
using definition::Response;

KEMOR_RECORD_JSON(ProjectConfigurationParam)

namespace {

Response Ok() {
  Response r;
  r.success = true;
  r.data = nullptr;
  return r;
}

// A change the store refused: the caller learns that nothing changed, and why.
Response Refused(const std::string& reason) {
  Response r;
  r.success = false;
  r.errorCode = std::string(kConfigUpdateFailed);
  r.errorMessage = reason;
  r.data = nullptr;
  return r;
}

// A refused value or a failed save is a failure of the change.
base::Status Saved(base::Status st, const base::Status& saved) {
  if (st && !saved) return base::Fail(saved.error().Wrap("failed to save settings"));
  return st;
}

base::Status UpdateOne(const std::string& key, const std::string& value) {
  auto store = cfg::UserConfig();
  if (!store) return base::Fail("user config is not initialized");
  base::Status saved;
  auto st = store->Update(key, value, &saved);
  return Saved(std::move(st), saved);
}

Response CommandList(rpc::HandlerContext& hc, definition::ConfigUpdateResult (*op)(const definition::ConfigCommandListParam&, std::string*),
                     const definition::ConfigCommandListParam& p, bool allow) {
  std::string reason;
  if (!op(p, &reason).Success) {
    hc.GetLogger().Errorf("Failed to update command {} list config: {}", allow ? "allow" : "deny", reason);
    return Refused(reason);
  }
  hc.GetLogger().Info(allow ? "Success to update command allow list config." : "Success to update command deny list config.");
  return Ok();
}

}  // namespace

base::Result<definition::GlobalConfigParam> GetGlobalHandler(rpc::HandlerContext&, rpc::EmptyRequest&) {
  auto store = cfg::UserConfig();
  if (!store) return base::Fail("user config is not initialized");
  auto p = cfg::ToGlobalConfigParam(store->GetConfig());
  p.Endpoint.clear();
  return p;
}

base::Result<Response> UpdateGlobalHandler(rpc::HandlerContext& hc, definition::GlobalConfigParam& p) {
  std::string reason;
  if (!cfg::UpdateGlobalConfig(p, &reason).Success) {
    hc.GetLogger().Error("Failed to update global config.");
    return Refused(reason);
  }
  hc.GetLogger().Info("Success to update global config.");
  return Ok();
}

base::Result<Response> UpdateGlobalMcpAutoRunHandler(rpc::HandlerContext& hc, definition::GlobalConfigParam& p) {
  if (auto st = UpdateOne("mcpAutoRun", p.McpAutoRun); !st) {
    hc.GetLogger().Errorf("Failed to update McpAutoRun config: {}", st.error().String());
    return Refused(st.error().String());
  }
  hc.GetLogger().Info("Success to update McpAutoRun config.");
  return Ok();
}

base::Result<Response> UpdateGlobalTerminalRunModeHandler(rpc::HandlerContext& hc, definition::GlobalConfigParam& p) {
  if (auto st = UpdateOne("terminalRunMode", p.TerminalRunMode); !st) {
    hc.GetLogger().Errorf("Failed to update TerminalRunMode config: {}", st.error().String());
    return Refused(st.error().String());
  }
  hc.GetLogger().Info("Success to update terminalRun config.");
  return Ok();
}

base::Result<definition::ConfigUpdateResult> UpdateProjectConfigurationHandler(rpc::HandlerContext& hc, ProjectConfigurationParam& p) {
  Json shown;
  to_json(shown, p);
  hc.GetLogger().Infof("update project configuration, result={}", shown.dump());
  rpc::ProjectConfiguration config;
  if (p.quest.is_object()) {
    auto q = std::make_shared<rpc::QuestConfiguration>();
    const Json* v = definition::FindKey(p.quest, "runtime");
    if (v && !v->is_null()) q->runtime = *v;
    if ((v = definition::FindKey(p.quest, "worktreeSetup")) && v->is_string()) q->worktreeSetup = v->get<std::string>();
    if ((v = definition::FindKey(p.quest, "worktreeCleanupIntervalHours")) && v->is_number_integer()) {
      q->worktreeCleanupIntervalHours = v->get<int64_t>();
    }
    if ((v = definition::FindKey(p.quest, "worktreeMaxCount")) && v->is_number_integer()) q->worktreeMaxCount = v->get<int64_t>();
    config.Quest = std::move(q);
  } else if (!p.quest.is_null()) {
    return base::Fail("cannot unmarshal " + std::string(p.quest.type_name()) + " into field quest");
  }
  if (hc.Projects && hc.Client) hc.Projects->SetConfig(hc.Client, std::move(config));
  return definition::ConfigUpdateResult{true};
}

base::Result<Response> AppendCommandAllowListHandler(rpc::HandlerContext& hc, definition::ConfigCommandListParam& p) {
  return CommandList(hc, cfg::AppendCommandAllowListConfig, p, true);
}
base::Result<Response> RemoveCommandAllowListHandler(rpc::HandlerContext& hc, definition::ConfigCommandListParam& p) {
  return CommandList(hc, cfg::RemoveCommandAllowListConfig, p, true);
}
base::Result<Response> AppendCommandDenyListHandler(rpc::HandlerContext& hc, definition::ConfigCommandListParam& p) {
  return CommandList(hc, cfg::AppendCommandDenyListConfig, p, false);
}
base::Result<Response> RemoveCommandDenyListHandler(rpc::HandlerContext& hc, definition::ConfigCommandListParam& p) {
  return CommandList(hc, cfg::RemoveCommandDenyListConfig, p, false);
}

base::Result<Response> UpdateGlobalWebToolsAutoExecuteHandler(rpc::HandlerContext& hc, definition::ConfigWebToolsExecutionModeParam& p) {
  if (p.WebToolsExecutionMode != "enabledAutoExecute" && p.WebToolsExecutionMode != "enabledAskEveryTime") {
    hc.GetLogger().Error("Invalidate params");
    return definition::BuildErrorResponse("InvalidParams", "Invalid WebToolsExecutionMode");
  }
  auto store = cfg::UserConfig();
  if (!store) return base::Fail("user config is not initialized");
  const std::string current = store->GetConfig().WebToolsExecutionMode;
  if (current.empty() || current == "disabled") {
    hc.GetLogger().Error("Web Tools is disabled");
    return definition::BuildErrorResponse("WebToolsDisabled", "Web Tools is disabled");
  }
  base::Status saved;
  if (auto st = Saved(store->Update("webToolsExecutionMode", p.WebToolsExecutionMode, &saved), saved); !st) {
    hc.GetLogger().Errorf("Failed to update WebToolsExecutionMode config: {}", st.error().String());
    return Refused(st.error().String());
  }
  hc.GetLogger().Info("Success to update Web Tools config.");
  return Ok();
}

base::Result<definition::ConfigEndpointParam> GetEndpointHandler(rpc::HandlerContext&, rpc::EmptyRequest&) {
  auto store = cfg::UserConfig();
  if (!store) return base::Fail("user config is not initialized");
  return definition::ConfigEndpointParam{store->GetConfig().Endpoint};
}

base::Result<definition::ConfigUpdateResult> UpdateEndpointHandler(rpc::HandlerContext& hc, definition::ConfigEndpointParam& p) {
  return definition::ConfigUpdateResult{::kemor::auth::UpdateEndpoint(hc.Ctx(), p.Endpoint)};
}

void BroadcastEndpointChange(const base::Context& ctx, const std::string& endpoint) {
  const base::Context detached = transport::CopyContext(ctx);
  transport::SendBroadcastWithTimeout(detached, "config/changeEndpoint", Json(definition::ConfigEndpointParam{endpoint}).dump());
  stable::GoSafe(detached, [detached] { ::kemor::chat::util::ClearModelCache(detached); }, stable::SceneSystem);
}

base::Result<definition::ConfigUpdateResult> UpdateBatchHandler(rpc::HandlerContext& hc, definition::ConfigBatchUpdateParam& p) {
  auto store = cfg::UserConfig();
  if (!store) return base::Fail("user config is not initialized");
  nlohmann::ordered_json updates = p.Updates.is_object() ? p.Updates : nlohmann::ordered_json::object();
  base::Status saved;
  if (auto st = store->BatchUpdate(updates, &saved); !st) {
    hc.GetLogger().Errorf("Failed to batch update config: {}", st.error().String());
    return base::Fail(st.error());
  }
  if (!saved) {
    hc.GetLogger().Errorf("Failed to batch update config: {}", saved.error().String());
    return definition::ConfigUpdateResult{false};
  }
  hc.GetLogger().Info("Success to batch update config.");
  return definition::ConfigUpdateResult{true};
}

base::Result<rpc::EmptyResponse> ChangeSettingsHandler(rpc::HandlerContext& hc, definition::UserSettingChangedParams& p) {
  hc.GetLogger().Debugf("Changing user settings: {{AllowReportUsage:{}}}", p.AllowReportUsage.value_or(false));
  global::ZarnConfig.AllowReportUsage = p.AllowReportUsage.value_or(false);
  hc.GetLogger().Info("User settings updated successfully");
  return rpc::EmptyResponse{};
}

void InitHandlers() {
  using definition::ConfigCommandListParam;
  using definition::GlobalConfigParam;
  using rpc::EmptyRequest;
  rpc::RegisterTypedHandler<EmptyRequest, GlobalConfigParam>("config/getGlobal", GetGlobalHandler);
  rpc::RegisterTypedHandler<GlobalConfigParam, Response>("config/updateGlobal", UpdateGlobalHandler);
  rpc::RegisterTypedHandler<GlobalConfigParam, Response>("config/updateGlobalMcpAutoRun", UpdateGlobalMcpAutoRunHandler);
  rpc::RegisterTypedHandler<GlobalConfigParam, Response>("config/updateGlobalTerminalRunMode", UpdateGlobalTerminalRunModeHandler);
  rpc::RegisterTypedHandler<ProjectConfigurationParam, definition::ConfigUpdateResult>("config/updateProjectConfiguration",
                                                                                      UpdateProjectConfigurationHandler);
  rpc::RegisterTypedHandler<ConfigCommandListParam, Response>("config/appendCommandAllowList", AppendCommandAllowListHandler);
  rpc::RegisterTypedHandler<ConfigCommandListParam, Response>("config/removeCommandAllowList", RemoveCommandAllowListHandler);
  rpc::RegisterTypedHandler<ConfigCommandListParam, Response>("config/appendCommandDenyList", AppendCommandDenyListHandler);
  rpc::RegisterTypedHandler<ConfigCommandListParam, Response>("config/removeCommandDenyList", RemoveCommandDenyListHandler);
  rpc::RegisterTypedHandler<definition::ConfigWebToolsExecutionModeParam, Response>("config/updateGlobalWebToolsAutoExecute",
                                                                                   UpdateGlobalWebToolsAutoExecuteHandler);
  rpc::RegisterTypedHandler<definition::ConfigEndpointParam, definition::ConfigUpdateResult>("config/updateEndpoint",
                                                                                          UpdateEndpointHandler);
  rpc::RegisterTypedHandler<EmptyRequest, definition::ConfigEndpointParam>("config/getEndpoint", GetEndpointHandler);
  rpc::RegisterTypedHandler<definition::ConfigBatchUpdateParam, definition::ConfigUpdateResult>("config/updateBatch", UpdateBatchHandler);
  rpc::RegisterTypedHandler<definition::UserSettingChangedParams, rpc::EmptyResponse>("settings/change", ChangeSettingsHandler);
  ::kemor::auth::SetEndpointChangeListener(BroadcastEndpointChange);
}

}  // namespace kemor::core::api::config
