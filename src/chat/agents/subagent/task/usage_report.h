#pragma once
// The telemetry of one sub-agent run: "subagent-start" when it starts and "chat-llm-token-info" with the
// run's token, model-call and tool-call totals after it ends, counted from the messages the run stored.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kemor::definition {
struct AskParams;
struct ChatMessage;
}  // namespace kemor::definition

namespace kemor::chat::agents::subagent::task {

// The prompt as reports and the tracker keep it: whole up to 100 bytes, else its first 100 bytes (fewer,
// to end on a character) and "...".
std::string CutSubAgentPrompt(std::string_view prompt);

struct SubAgentUsage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t CachedTokens = 0;
  int64_t ToolCallTimes = 0;
  int64_t ModelCallTimes = 0;
  int64_t ParallelToolCallTimes = 0;
};

// Called with a message id and its token information completed with the model's input limit.
using TokenInfoStore = std::function<void(const std::string& messageId, const std::string& tokenInfo)>;

// Walks the stored messages, oldest first: tool and model calls, assistant messages followed by at least
// two tool messages, and the token totals of the assistant messages whose token information parses (each
// such message gets `maxInputTokens` stored back through `store`).
SubAgentUsage CountSubAgentUsage(const std::vector<::kemor::definition::ChatMessage>& messages,
                                 int64_t maxInputTokens, const TokenInfoStore& store);

// Logs and sends "subagent-start" with the sub-agent's request id, in the caller's task.
void reportSubAgentStart(const std::string& parentToolCallId, const std::string& parentSessionId,
                         const std::string& parentRequestId, const std::string& sessionType,
                         const std::string& sessionId, const std::string& requestId, const std::string& prompt);

// Counts the run's stored messages and sends "chat-llm-token-info". Callers start it in a task of its
// own; a crash inside is caught and logged.
void reportChatTokenMessage(const std::string& parentToolCallId, const std::string& sessionType,
                            const std::string& modelTaskId, const ::kemor::definition::AskParams& subAsk,
                            int64_t runTimeMs, int64_t responseLength);

}  // namespace kemor::chat::agents::subagent::task
