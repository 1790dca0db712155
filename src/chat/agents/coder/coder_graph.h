#pragma once
// The coding agent's graph "coder": its nodes, plain edges and routed edges, and the executor builder the
// agent runtime registers as "common-dev-agent-builder".
#include <memory>

#include "agent-graph/graph/graph.h"

namespace kemor::chat::agents::coder {

inline constexpr const char* kCoderGraphName = "coder";

// The node bodies and routers one graph is wired from; every graph of the process shares one table.
struct CoderNodes {
  ::kemor::agent_graph::graph::NodeFunction initNode, llmNode, toolNode, toolOverLimitNode, manualConfirmNode,
      finishToolNode, checkNode, tokenOverLimitNode;
  ::kemor::agent_graph::graph::RouterFunction afterInitRouter, afterLlmRouter, afterToolRouter, afterCheckRouter,
      afterFinishRouter;
};

// A new, uncompiled graph over the table's nodes and routers.
std::shared_ptr<::kemor::agent_graph::graph::Graph> newCoderGraph(const CoderNodes& nodes);

// Call options of the graph: stop before "ManualConfirmNode", and the (empty) chain callback for all nodes.
std::vector<::kemor::agent_graph::graph::CallOption> coderGraphOptions();

// Observes node starts, ends and errors and does nothing.
class QuorvelAgentChain : public ::kemor::agent_graph::graph::Handler {
 public:
  void HandleNodeEnd(const base::Context&, const ::kemor::agent_graph::graph::StatePtr&,
                     const ::kemor::agent_graph::graph::NodeMeta&) override {}
  void HandleNodeError(const base::Context&, const ::kemor::agent_graph::graph::StatePtr&,
                       const ::kemor::agent_graph::graph::NodeMeta&, const base::Error&) override {}
  void HandleNodeStart(const base::Context&, const ::kemor::agent_graph::graph::StatePtr&,
                       const ::kemor::agent_graph::graph::NodeMeta&) override {}
};

}  // namespace kemor::chat::agents::coder
