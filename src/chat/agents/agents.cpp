#include "chat/agents/agents.h"

#include "agent-graph/log/log.h"
#include "agent-manager/server/server.h"
#include <mutex>

#include "chat/agents/coder/node/coder_executor.h"
#include "chat/agents/subagent/task/async_agent_tracker.h"
#include "chat/agents/subagent/task/registry.h"
#include "chat/agents/support/agent_host.h"
#include "chat/agents/tool/apply/create_file_append.h"
#include "chat/agents/tool/apply/eval_capture.h"
#include "chat/agents/tool/memory/eval_capture.h"
#include "chat/agents/tool/codebase/eval_capture.h"
#include "chat/agents/tool/file/eval_capture.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"

namespace kemor::chat::agents {

namespace log = common::logging;

namespace {

base::Result<BuilderPtr> NotAvailable() { return base::Fail("not available"); }

}  // namespace

const std::vector<AgentBuilderEntry>& AgentBuilderTable() {
  // The agent kinds' own start-up functions take these places as they are built.
  static const std::vector<AgentBuilderEntry> table = {
      {"common-dev-agent-builder", coder::node::InitCoderExecutorBuilder},
      {"dizuvedu-readme-generate-agent-builder", NotAvailable},
      {"dizuvedu-overview-generate-agent-builder", NotAvailable},
      {"dizuvedu-catalogue-generate-agent-builder", NotAvailable},
      {"dizuvedu-catalogue-think-agent-builder", NotAvailable},
      {"dizuvedu-wiki-generate-agent-builder", NotAvailable},
      {"dizuvedu-wiki-update-agent-builder", NotAvailable},
      {"dizuvedu-commit-diff-agent-builder", NotAvailable},
      {"dizuvedu-catalog-increment-agent-builder", NotAvailable},
      {"dizuvedu-commit-message-analysis-agent-builder", NotAvailable},
      {"dizuvedu-catalog-increment-divergence-agent-builder", NotAvailable},
      {"dizuvedu-commit-message-analysis-divergence-agent-builder", NotAvailable},
      {"dizuvedu-code-chunk-update-agent-builder", NotAvailable},
      {"dizuvedu-fix-mermaid-agent-builder", NotAvailable},
      {"long-running-agent", NotAvailable},
      {"design-agent", NotAvailable},
      {"quest-plan-agent", NotAvailable},
  };
  return table;
}

size_t RegisterAgentBuilders(agent_manager::server::AgentManager& manager, const std::vector<AgentBuilderEntry>& entries) {
  size_t n = 0;
  for (const auto& e : entries) {
    auto b = e.Make ? e.Make() : base::Result<BuilderPtr>(base::Fail("no maker"));
    if (b && !*b) b = base::Fail("no builder made");
    if (!b) {
      log::Warnf("agent builder {} skipped: {}", e.Id, b.error());
      continue;
    }
    manager.RegisterAgentBuilder(e.Id, std::move(*b));
    ++n;
  }
  return n;
}

void InitCreateFileAppendFeature(core::experiment::ExperimentalCenter& center) {
  center.RegisterCallback([&center](const core::experiment::Configs&, const core::experiment::Configs&) {
    bool enabled = center.GetBoolConfigValue("create.file.append.enabled", core::experiment::ScopeClient, false);
    tool::apply::SetCreateFileAppendEnabled(enabled);
    log::Infof("[create_file] Append feature flag updated: enabled={}", enabled);
  });
}

void RegisterToolEvalCaptures() {
  tool::file::RegisterEvalFunc();
  tool::codebase::RegisterEvalFunc();
  tool::apply::RegisterEvalFunc();
  tool::memory::RegisterEvalFunc();
}

void Initialize() {
  // The evaluation switch is read here, at start; the step captures exist only in evaluation mode.
  RegisterToolEvalCaptures();
  subagent::task::InitSubAgentRegistries();
  auto server = std::make_shared<agent_manager::server::AgentServer>();
  agent_graph::log::SetLogger(log::Default());
  // The flag centre keeps its callbacks for the process: register once however often this runs.
  static std::once_flag appendFeatureOnce;
  std::call_once(appendFeatureOnce, [] { InitCreateFileAppendFeature(core::experiment::ConfigService()); });
  // The background sub-agents' tracker lives for the engine.
  (void)subagent::task::GetAsyncAgentTracker();
  size_t n = RegisterAgentBuilders(server->agentManager(), AgentBuilderTable());
  support::SetAgentServer(std::move(server));
  log::Infof("agent server started with {} agent builders", n);
}

}  // namespace kemor::chat::agents
