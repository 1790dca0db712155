#include "chat/agents/coder/coder_graph.h"

namespace kemor::chat::agents::coder {

namespace graph = ::kemor::agent_graph::graph;

std::shared_ptr<graph::Graph> newCoderGraph(const CoderNodes& n) {
  auto g = graph::Graph::New();
  g->AddNode("InitNode", n.initNode);
  g->AddNode("LLMNode", n.llmNode);
  g->AddNode("ToolNode", n.toolNode);
  g->AddNode("ToolOverLimitNode", n.toolOverLimitNode);
  g->AddNode("ManualConfirmNode", n.manualConfirmNode);
  g->AddNode("FinishToolNode", n.finishToolNode);
  g->AddNode("CheckNode", n.checkNode);
  g->AddNode("TokenOverLimitNode", n.tokenOverLimitNode);

  g->AddEdge(std::string(graph::START), "InitNode");
  g->AddEdge("ToolOverLimitNode", "ManualConfirmNode");
  g->AddEdge("ManualConfirmNode", "LLMNode");
  g->AddEdge("TokenOverLimitNode", "LLMNode");

  const std::string end(graph::END);
  g->AddConditionalEdges("InitNode", n.afterInitRouter, {{"continue", "LLMNode"}, {"finish", end}});
  g->AddConditionalEdges("LLMNode", n.afterLlmRouter,
                         {{"tool", "ToolNode"},
                          {"manualConfirm", "ManualConfirmNode"},
                          {"tokenOverLimit", "TokenOverLimitNode"},
                          {"finish", "CheckNode"}});
  g->AddConditionalEdges("ToolNode", n.afterToolRouter, {{"llm", "LLMNode"}, {"toolOverLimit", "ToolOverLimitNode"}});
  g->AddConditionalEdges("CheckNode", n.afterCheckRouter, {{"continue", "LLMNode"}, {"finish", "FinishToolNode"}});
  g->AddConditionalEdges("FinishToolNode", n.afterFinishRouter, {{"end", end}, {"continue", "LLMNode"}});
  return g;
}

std::vector<graph::CallOption> coderGraphOptions() {
  return {graph::WithInterruptBefore({"ManualConfirmNode"}),
          graph::WithCallbackHandlers({graph::CallbackHandler{std::make_shared<QuorvelAgentChain>(), std::nullopt}})};
}

}  // namespace kemor::chat::agents::coder
