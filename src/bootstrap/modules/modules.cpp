#include "bootstrap/modules/modules.h"

#include <map>
#include <string_view>

#include "auth/device_token/device_token.h"
#include "base/task_pool.h"
#include "bootstrap/modules/heartbeat_module.h"
#include "bootstrap/modules/profiler_module.h"
#include "bootstrap/modules/remoting_module.h"
#include "bootstrap/modules/service_modules.h"
#include "chat/agents/agents.h"
#include "chat/chains/chat_service.h"
#include "chat/chatter.h"
#include "chat/tools/commandparser/bashparser/bash_parser.h"
#include "chat/tools/commandparser/powershellparser/powershell_parser.h"
#include "config/telemetry_regions.h"
#include "core/api/api.h"
#include "core/experiment/util_flags.h"
#include "core/heartbeat/tasks.h"
#include "core/locale/locale.h"
#include "core/transport/auth_broadcast.h"
#include "core/transport/comm_server.h"
#include "core/transport/handler/rpc/workspace_manager.h"
#include "extension/rule/rule_file.h"
#include "prompt/engine.h"
#include "prompt/remote_templates.h"
#include "tree/scheduler.h"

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
      {"indexing", {}},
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

const std::vector<const char*>& LinkWaitsFor() {
  static const std::vector<const char*> names = {"api", "transport", "database"};
  return names;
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

namespace {

// The workspace manager lists the project's rules from the rule files.
base::Result<std::vector<std::shared_ptr<core::transport::handler::rpc::WorkspaceRule>>> RulesFromFiles(
    const std::string& workspacePath, const std::vector<std::string>& triggers) {
  auto rules = extension::rule::GetProjectRulesByTrigger(workspacePath, triggers);
  if (!rules) return base::Fail(rules.error());
  std::vector<std::shared_ptr<core::transport::handler::rpc::WorkspaceRule>> out;
  for (const auto& r : *rules) {
    out.push_back(std::make_shared<core::transport::handler::rpc::WorkspaceRule>(core::transport::handler::rpc::WorkspaceRule{
        r->Name, r->Trigger, r->Description, r->Content, r->IsEmpty, r->HasFormatErr}));
  }
  return out;
}

}  // namespace

void RegisterModules(const std::shared_ptr<BootstrapManager>& manager, bool remoteAgentMode) {
  core::experiment::InstallUtilFlagSource();
  config::InstallTelemetryRegionSource();
  core::transport::handler::rpc::SetProjectRulesSource(RulesFromFiles);
  using Fn = WaitingModule::Fn;
  struct Body {
    Fn start, stop;
  };
  const std::map<std::string_view, Body> bodies = {
      {"remoting", {StartRemotingModule, nullptr}},
      {"heartbeat", {StartHeartbeatModule, nullptr}},
      {"profiler", {StartProfilerModule, nullptr}},
      {"api",
       {[](const base::Context&) -> base::Status {
          core::api::Initialize();
          return base::Ok();
        },
        nullptr}},
      {"transport",
       {[](const base::Context&) -> base::Status {
          core::transport::RegisterConfigBroadcastListener();
          core::transport::RegisterAuthBroadcastListener();
          return base::Ok();
        },
        nullptr}},
      {"region", {StartRegionModule, StopRegionModule}},
      {"prompt",
       {[](const base::Context&) -> base::Status {
          if (auto st = prompt::InitializeRepo(); !st) return st;
          core::heartbeat::SetPromptTemplateCheck(prompt::CheckRemoteTemplates);
          return base::Ok();
        },
        nullptr}},
      {"locale",
       {[](const base::Context&) -> base::Status {
          core::locale::Initialize();
          return base::Ok();
        },
        nullptr}},
      {"vexum", {StartVexumModule, StopVexumModule}},
      {"pavok",
       {[](const base::Context&) -> base::Status {
          // the first device token is fetched once in the background; requests meanwhile send none
          base::Go([] { (void)::kemor::auth::device_token::fetchToken(false); });
          return base::Ok();
        },
        nullptr}},
      {"database", {StartDatabaseModule, StopDatabaseModule}},
      {"dizuvedu", {StartDizuveduModule, nullptr}},
      {"indexing",
       {[](const base::Context&) -> base::Status {
          // the workspace tree scheduler: first builds and rebuilds of every folder's tree
          ::kemor::tree::globalMTreeInit();
          return base::Ok();
        },
        nullptr}},
      {"kvstore", {StartKvstoreModule, StopKvstoreModule}},
      {"user", {[remoteAgentMode](const base::Context& ctx) { return StartUserModule(ctx, remoteAgentMode); }, nullptr}},
      {"agents",
       {[](const base::Context&) -> base::Status {
          ::kemor::chat::agents::Initialize();
          // The chat service's chain sets are checked here; a broken set stops start-up.
          auto chat = ::kemor::chat::chains::InitializeChatService();
          if (!chat) return base::Fail("init chat service error");
          ::kemor::chat::chains::SetChatService(std::move(chat));
          // The processors' chat operations (ask, stop, like, system event, follow-ups).
          (void)::kemor::chat::InstallChatter();
          ::kemor::chat::tools::commandparser::bashparser::Register();
          ::kemor::chat::tools::commandparser::powershellparser::Register();
          return base::Ok();
        },
        nullptr}},
  };
  for (const auto& entry : RegistrationTable()) {
    std::vector<std::string> deps(entry.waitsFor.begin(), entry.waitsFor.end());
    Body body;
    if (auto it = bodies.find(entry.name); it != bodies.end()) body = it->second;
    manager->MustRegister(std::make_shared<WaitingModule>(entry.name, std::move(deps), std::move(body.start), std::move(body.stop)));
  }
}

}  // namespace kemor::bootstrap::modules
