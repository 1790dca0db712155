#pragma once
// Usage events of agent turns: one per finished tool call, one per abnormal-finish check, one per user
// prompt with the sizes of its parts. Each is built in the caller's task and reported from a task of
// its own; a failure while building drops only that event.
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "chat/agents/support/tool_callback.h"
#include "core/telemetry/reporter.h"

namespace kemor::prompt {
struct UserPromptsResult;
}

namespace kemor::chat::agents::support {

// The event data of a finished call, or nothing for an absent result or error code 40404.
std::optional<core::telemetry::EventData> BuildToolCallEvent(
    const std::string& sessionId, const std::string& requestId, const ::kemor::agent_graph::definition::Message* assistant,
    const ToolCallResult* result, const std::vector<::kemor::agent_graph::definition::MessagePtr>& messages,
    size_t position, const KitToolCall& call);
// "agent-tool-call-statistics".
void VexumToolCall(const std::string& sessionId, const std::string& requestId,
                   const ::kemor::agent_graph::definition::Message* assistant, const ToolCallResult* result,
                   const std::vector<::kemor::agent_graph::definition::MessagePtr>& messages, size_t position,
                   const KitToolCall& call);
// "agent-g5-abnormal-finish-check".
void VexumG5AbnormalFinishCheck(const std::string& sessionId, const std::string& requestId,
                                const ::kemor::agent_graph::definition::Message* assistant, bool abnormalFinish);
// "agent-user-multi-content-statistics"; prompts may be null.
void VexumUserMultiContent(const std::string& sessionId, const std::string& requestId,
                           const ::kemor::prompt::UserPromptsResult* prompts, const std::string& userPrompt);
// The trimmed text between <tag> and </tag>, or empty.
std::string extractTagContent(const std::string& content, const std::string& tag);

}  // namespace kemor::chat::agents::support
