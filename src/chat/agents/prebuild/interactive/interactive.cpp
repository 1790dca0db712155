#include "chat/agents/prebuild/interactive/interactive.h"

#include "agent-graph/graph/graph.h"
#include "agent-graph/memory/memory.h"
#include "agent-manager/executor/executor.h"
#include "chat/agents/prebuild/common/nodes/tool_nodes.h"

namespace kemor::chat::agents::prebuild::interactive {

namespace {

namespace graph = ::kemor::agent_graph::graph;
namespace nodes = ::kemor::chat::agents::prebuild::common::nodes;
namespace ex = ::kemor::agent_manager::executor;
using Keys = std::vector<std::string>;

base::Result<Keys> afterLLMNodeRouter(const base::Context&, graph::StatePtr state) {
  auto s = pcommon::AsAgentState(state);
  if (!s) return base::Fail(nodes::ErrNotAgentState);
  if (auto meta = s->GetRuntimeMeta()) {
    if (meta->InputTokenOverLimit) return Keys{"TokenOverLimitNode"};
    if (meta->ManualConfirmErrorCode != 0) return Keys{"ManualConfirmNode"};
  }
  auto memory = s->GetShortTermMemory();
  if (memory && !memory->Messages().empty() && memory->Messages().back() && !memory->Messages().back()->ToolCalls.empty()) {
    return Keys{"ToolNeedConfirmNode"};
  }
  return Keys{"FinishNode"};
}

struct afterToolNodeRouter {
  int64_t MaxLLMCallCount = 0;
  pcommon::ForceFinishCheckFunc ForceFinishCheckFunc;  // kept; the route to the force-finish node is not taken
  std::shared_ptr<::kemor::chat::experts::messaging::InboxManager> InboxManager;

  base::Result<Keys> router(const base::Context& ctx, const graph::StatePtr& state) const {
    auto s = pcommon::AsAgentState(state);
    if (!s) return base::Fail(nodes::ErrNotAgentState);
    if (s->GetLLMCallCount() == MaxLLMCallCount) return Keys{"ToolOverLimitNode"};
    if (ctx.Err()) return Keys{"FinishNode"};
    auto memory = s->GetShortTermMemory();
    if (InboxManager && memory && lastToolWasSendMessage(memory->Messages())) return Keys{"WaitInboxNode"};
    return Keys{"TokenCheckNode"};
  }
};

std::map<std::string, std::string> SameNames(std::initializer_list<const char*> names) {
  std::map<std::string, std::string> m;
  for (const char* n : names) m.emplace(n, n);
  return m;
}

}  // namespace

bool lastToolWasSendMessage(const std::vector<::kemor::agent_graph::definition::MessagePtr>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const auto& m = *it;
    if (!m || m->Role != ::kemor::agent_graph::definition::kRoleAssistant || m->ToolCalls.empty()) continue;
    for (const auto& c : m->ToolCalls) {
      if (c.Function.Name == "SendMessage") return true;
    }
    return false;
  }
  return false;
}

std::shared_ptr<graph::Graph> NewAgentGraph(const std::shared_ptr<AgentConfig>& config) {
  auto g = graph::Graph::New();

  auto init = std::make_shared<nodes::InitNode>();
  // The nodes refer to the configuration's messages, which the config (kept alive below) owns.
  init->SystemMessage = &config->SystemMessage;
  init->UserMessage = &config->UserMessage;
  init->HistoryMessages = config->HistoryMessages;
  init->StoreMessage = config->StoreMessage;
  auto tokenCheck = std::make_shared<nodes::TokenCheckNode>();
  tokenCheck->Tools = config->Tools;
  auto llm = std::make_shared<nodes::LLMNode>();
  llm->AgentId = config->AgentId;
  llm->TaskId = config->TaskId;
  llm->SessionType = config->SessionType;
  llm->Tools = config->Tools;
  llm->McpTools = config->McpTools;
  llm->StoreMessage = config->StoreMessage;
  llm->NeedManualConfirm = config->NeedManualConfirm;
  llm->ContentFilterBuilder = config->ContentFilterBuilder;
  auto needConfirm = std::make_shared<nodes::ToolNeedConfirmNode>();
  needConfirm->Tools = config->Tools;
  auto toolNode = std::make_shared<nodes::ToolNode>();
  toolNode->Tools = config->Tools;
  toolNode->StoreMessage = config->StoreMessage;
  auto overLimit = std::make_shared<nodes::TokenOverLimitNode>();
  overLimit->Tools = config->Tools;
  auto forceFinish = std::make_shared<nodes::ForceFinishLLMNode>();
  forceFinish->Model.AgentId = config->AgentId;
  forceFinish->Model.TaskId = config->TaskId;
  forceFinish->Model.SessionType = config->SessionType;
  forceFinish->Model.Tools = config->Tools;
  forceFinish->Model.McpTools = config->McpTools;
  forceFinish->Model.LLMParameters = config->LLMParameters;
  forceFinish->Model.StoreMessage = config->StoreMessage;
  forceFinish->ForceFinishPrompt = config->ForceFinishPrompt;
  auto finish = std::make_shared<nodes::FinishNode>();
  finish->StatePostHandler = config->FinishNodeStatePostHandler;
  auto readInbox = std::make_shared<nodes::ReadInboxNode>();
  readInbox->InboxManager = config->InboxManager;
  readInbox->TeamId = config->InboxName;
  readInbox->StoreMessage = true;
  auto waitInbox = std::make_shared<nodes::WaitInboxNode>();
  waitInbox->InboxManager = config->InboxManager;
  waitInbox->TeamId = config->InboxName;
  waitInbox->TimeoutMs = config->WaitInboxTimeoutMs;

  // InitNode holds pointers into the config: the node keeps the config alive.
  g->AddNode("InitNode", [init, config](const base::Context& ctx, graph::StatePtr s) { return init->Stream(ctx, std::move(s)); });
  g->AddNode("TokenCheckNode", tokenCheck);
  g->AddNode("LLMNode", llm);
  g->AddNode("ToolNeedConfirmNode", needConfirm);
  g->AddNode("ToolNode", toolNode);
  g->AddNode("ToolOverLimitNode", std::make_shared<nodes::ToolOverLimitNode>());
  g->AddNode("TokenOverLimitNode", overLimit);
  g->AddNode("ManualConfirmNode", std::make_shared<nodes::ManualConfirmNode>());
  g->AddNode("ForceFinishLLMNode", forceFinish);
  g->AddNode("FinishNode", finish);
  g->AddEdge(std::string(graph::START), "InitNode");
  g->AddEdge("InitNode", "TokenCheckNode");
  g->AddNode("ReadInboxNode", readInbox);
  g->AddNode("WaitInboxNode", waitInbox);

  g->AddEdge("TokenCheckNode", "ReadInboxNode");
  g->AddEdge("ReadInboxNode", "LLMNode");
  g->AddEdge("WaitInboxNode", "TokenCheckNode");
  g->AddConditionalEdges("LLMNode", afterLLMNodeRouter,
                         SameNames({"ManualConfirmNode", "ToolNeedConfirmNode", "TokenOverLimitNode", "FinishNode"}));
  g->AddEdge("ToolNeedConfirmNode", "ToolNode");
  auto toolRouter = std::make_shared<afterToolNodeRouter>(
      afterToolNodeRouter{config->MaxLLMCallCount, config->ForceFinishCheckFunc, config->InboxManager});
  g->AddConditionalEdges(
      "ToolNode", [toolRouter](const base::Context& ctx, graph::StatePtr s) { return toolRouter->router(ctx, s); },
      SameNames({"TokenCheckNode", "ToolOverLimitNode", "FinishNode", "WaitInboxNode"}));
  g->AddEdge("ToolOverLimitNode", "ManualConfirmNode");
  g->AddEdge("ManualConfirmNode", "TokenCheckNode");
  g->AddEdge("TokenOverLimitNode", "LLMNode");
  g->AddEdge("FinishNode", std::string(graph::END));
  return g;
}

base::Result<std::shared_ptr<pcommon::Agent>> NewAgent(const base::Context&, std::shared_ptr<AgentConfig> config) {
  if (!config) return base::Fail("config is nil");
  auto g = NewAgentGraph(config);
  auto graphConfig = std::make_shared<ex::GraphConfig>(ex::GraphConfig{kGraphName, g, {}, config->ProcessorBuilder});
  ex::SingleGraphExecutorBuilder builder(graphConfig);
  auto agent = std::make_shared<pcommon::Agent>();
  agent->ExecutorInst = builder.Build();
  return agent;
}

}  // namespace kemor::chat::agents::prebuild::interactive
