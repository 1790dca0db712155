#pragma once
// "LLMNode" of the coding agent graph: one model turn over the run's tools. An answer with tool calls
// leads to the tool node, certain model-service errors stop the run for the user's confirmation, and an
// input over the model's limit leads to compaction.
#include <cstdint>

#include "agent-graph/graph/graph.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::chat::agents::coder::node {

inline constexpr int64_t kCodeTokenOverLimit = 80411;

// Whether a failed model turn with this code stops the run for the user's confirmation.
bool IsManualConfirmCode(int64_t code);

base::Result<::kemor::agent_graph::graph::StatePtr> llmNode(const base::Context& ctx,
                                                            ::kemor::agent_graph::graph::StatePtr state);

}  // namespace kemor::chat::agents::coder::node
