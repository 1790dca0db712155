#include "chat/agents/coder/node/coder_executor.h"

#include "agent-manager/executor/executor.h"
#include "chat/agents/coder/coder_processor.h"
#include "chat/agents/coder/node/graph_nodes.h"
#include "chat/agents/coder/node/init_node.h"
#include "chat/agents/coder/node/llm_node.h"

namespace kemor::chat::agents::coder::node {

namespace graph = ::kemor::agent_graph::graph;

const CoderNodes& DefaultCoderNodes() {
  static const CoderNodes nodes{initNode,
                                llmNode,
                                toolNode,
                                toolOverLimitNode,
                                manualConfirmNode,
                                finishToolNode,
                                checkNode,
                                tokenOverLimitNode,
                                afterInitRouter,
                                afterLlmRouter,
                                afterToolRouter,
                                afterCheckRouter,
                                afterFinishRouter};
  return nodes;
}

std::shared_ptr<graph::Graph> coderAgentGraphBuilder() { return newCoderGraph(DefaultCoderNodes()); }

base::Result<std::shared_ptr<::kemor::agent_manager::executor::Builder>> InitCoderExecutorBuilder() {
  namespace ex = ::kemor::agent_manager::executor;
  auto config = std::make_shared<ex::GraphConfig>(ex::GraphConfig{
      kCoderGraphName, coderAgentGraphBuilder(), coderGraphOptions(), std::make_shared<CommonDevProcessorBuilder>()});
  return std::shared_ptr<ex::Builder>(std::make_shared<ex::SingleGraphExecutorBuilder>(config));
}

}  // namespace kemor::chat::agents::coder::node
