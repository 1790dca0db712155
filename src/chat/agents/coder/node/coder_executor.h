#pragma once
// The coding agent's executor builder: the graph "coder" over the agent's own nodes and routers, run with
// its processor. The agent runtime registers it as "common-dev-agent-builder".
#include <memory>

#include "agent-graph/graph/graph.h"
#include "base/result.h"
#include "chat/agents/coder/coder_graph.h"

namespace kemor::agent_manager::executor {
class Builder;
}

namespace kemor::chat::agents::coder::node {

// The coding agent's own nodes and routers, made once for the process.
const CoderNodes& DefaultCoderNodes();
// A new graph over the default nodes.
std::shared_ptr<::kemor::agent_graph::graph::Graph> coderAgentGraphBuilder();
// The single-graph executor builder of "coder" with the coding agent's processor; never fails.
base::Result<std::shared_ptr<::kemor::agent_manager::executor::Builder>> InitCoderExecutorBuilder();

}  // namespace kemor::chat::agents::coder::node
