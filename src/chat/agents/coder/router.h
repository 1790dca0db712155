#pragma once
// Decisions the coding agent's graph takes between its nodes.
#include <memory>
#include <vector>

#include "base/context.h"

namespace kemor::agent_graph::definition {
struct Message;
}
namespace kemor::agent_graph::llms {
struct Tool;
}

namespace kemor::chat::agents::coder {

// After a model turn with tool calls: marks each call that needs the user's consent (support's
// MarkNeedUserConfirm). With lastTools given, a call of a tool the last model call was not offered is
// left alone. True when any call was marked.
bool needUserConfirm(const base::Context& ctx, ::kemor::agent_graph::definition::Message& message,
                     const std::shared_ptr<std::vector<::kemor::agent_graph::llms::Tool>>& lastTools);

}  // namespace kemor::chat::agents::coder
