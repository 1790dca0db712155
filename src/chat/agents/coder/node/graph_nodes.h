#pragma once
// The coding agent graph's tool, check, finish, manual-confirmation, token-over-limit and tool-over-limit
// nodes, and the routers between the nodes.
#include <string>
#include <vector>

#include "agent-graph/graph/graph.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::chat::agents::coder {
namespace common {
struct CoderAgentState;
}

namespace node {

using ::kemor::agent_graph::graph::StatePtr;
using RouteKeys = std::vector<std::string>;

inline constexpr int64_t kToolCallOverLimitCode = 40429;
inline constexpr int64_t kMaxTokenOverLimitCount = 3;
inline constexpr int64_t kMaxStopHookBlocks = 3;

base::Result<StatePtr> toolNode(const base::Context& ctx, StatePtr state);
base::Result<StatePtr> checkNode(const base::Context& ctx, StatePtr state);
base::Result<StatePtr> finishToolNode(const base::Context& ctx, StatePtr state);
base::Result<StatePtr> manualConfirmNode(const base::Context& ctx, StatePtr state);
base::Result<StatePtr> toolOverLimitNode(const base::Context& ctx, StatePtr state);
base::Result<StatePtr> tokenOverLimitNode(const base::Context& ctx, StatePtr state);

// True when the run may finish: the abnormal-finish check is off, the answer is not a final "resp_" answer,
// the task list is done or paused, or the check only reports (dry run).
bool planFinishStatus(const base::Context& ctx, common::CoderAgentState& state);

base::Result<RouteKeys> afterInitRouter(const base::Context& ctx, StatePtr state);
base::Result<RouteKeys> afterLlmRouter(const base::Context& ctx, StatePtr state);
base::Result<RouteKeys> afterToolRouter(const base::Context& ctx, StatePtr state);
base::Result<RouteKeys> afterCheckRouter(const base::Context& ctx, StatePtr state);
base::Result<RouteKeys> afterFinishRouter(const base::Context& ctx, StatePtr state);

}  // namespace node
}  // namespace kemor::chat::agents::coder
