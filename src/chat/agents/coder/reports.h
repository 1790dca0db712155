#pragma once
// The coding agent's own run reports: consecutive edits of one file, the agent error report and the chat
// finish report. Each is sent from a background task.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/telemetry/reporter.h"

namespace kemor::agent_graph::definition {
struct Message;
struct ToolCall;
}  // namespace kemor::agent_graph::definition

namespace kemor::chat::agents::coder {

using ReportMessages = std::vector<std::shared_ptr<::kemor::agent_graph::definition::Message>>;

// The "agent-tool-call-exception" data of an edit call that continues a run of edits of one file, whose
// tool message stands at position; none for a single edit or edits of different files.
std::optional<::kemor::core::telemetry::EventData> buildConsecutiveEditReport(
    const std::string& sessionId, const std::string& requestId, const ::kemor::agent_graph::definition::ToolCall& call,
    const ReportMessages& messages, size_t position);
void reportToolCallException(const std::string& sessionId, const std::string& requestId,
                             const ::kemor::agent_graph::definition::ToolCall& call, const ReportMessages& messages,
                             size_t position);

// The agent error report ("common-dev-agent-chat-error") of a failed run.
void ReportError(const base::Context& ctx, const std::string& sessionId, const std::string& requestId, int64_t finishCode,
                 const std::optional<base::Error>& err, bool uncaught);

// "chat-ai-developer-process-finish".
::kemor::core::telemetry::EventData buildChatFinishReport(const std::string& sessionId, const std::string& requestId,
                                                          const std::string& finishStatus, int64_t finishCode,
                                                          const std::string& reason);
void reportChatFinish(const std::string& sessionId, const std::string& requestId, const std::string& finishStatus,
                      int64_t finishCode, const std::string& reason);

}  // namespace kemor::chat::agents::coder
