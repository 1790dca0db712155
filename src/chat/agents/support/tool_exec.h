#pragma once
// One tool turn: every call of the last assistant message runs in a task of its own, after the user's
// consent where the call is marked for it and around the pre- and post-use hooks; every failure becomes
// a tool message with a status and an error code. Task-list calls run one at a time in call order,
// terminal commands one at a time.
#include <any>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent-graph/definition/message.h"
#include "agent-graph/definition/tool.h"
#include "base/context.h"
#include "chat/agents/support/memory_state.h"
#include "chat/agents/support/tool_callback.h"

namespace kemor::agent_graph::tool {
class BaseTool;
}

namespace kemor::chat::agents::support {

using KitMessage = ::kemor::agent_graph::definition::Message;
using KitMessagePtr = ::kemor::agent_graph::definition::MessagePtr;

// The texts the model reads for a refused call and for a crashed call task.
inline constexpr const char* kDefaultCancelledText =
    "The user has canceled this tool invocation. Rethink or ask the user what he expects to do.";
inline constexpr const char* kToolPanicText = "Tool execution failed due to an unexpected error (panic)";

// One tool message per call of the last message, in call order. supplier and callbacks may be null.
// The tool message's Extra holds "toolCallResult" (the result as JSON) and, after the finish callback,
// "keyToolCallRequest"; the typed results are also handed back in `results` when given (slot per call).
std::vector<KitMessagePtr> ExecuteTool(const base::Context& ctx,
                                       const std::vector<std::shared_ptr<::kemor::agent_graph::tool::BaseTool>>& tools,
                                       BaseMemoryState& state, const ToolParamExtraSupplier& supplier,
                                       const std::shared_ptr<ToolCallbackHandler>& callbacks,
                                       std::vector<ToolCallResult>* results = nullptr);

std::vector<KitToolCall> GetToolCall(const BaseMemoryState& state);

// The session and request ids of the ask in the state's chain inputs; empty without one.
std::pair<std::string, std::string> AskIdsOf(const BaseMemoryState& state);

// "tool_call_id" and "tool_name"; for an edit tool also the values streamed for the call and its progress
// push ("sync_func", "get_ctx_for_client_func"); "specFilePath" for create_plan.
std::map<std::string, std::any> DefaultAgentToolParamSupplier(const BaseMemoryState& state, const KitToolCall& call);

// The ToolCallResult of an error: tool errors, unified errors (40441 gives "CANCELLED") and others.
ToolCallResult buildErrorResult(const KitToolCall& call, const base::Error& err,
                                const std::shared_ptr<::kemor::agent_graph::definition::ToolOutput>& output);

bool IsTaskModifyTool(const std::string& name);
bool IsEditFileTool(const std::string& name);

}  // namespace kemor::chat::agents::support
