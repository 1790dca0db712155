#pragma once
// What a chat turn reports beside itself: token usage of the stored transcript, the trigger facts, the
// attached context providers, and the agent back-flow report (made at the start of the turn, completed
// or skipped at its end). None of it changes the turn.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "definition/extension_records.h"
#include "util/chain/chain.h"

namespace kemor::service::back_flow {
class AgentStartReporter;
}

namespace kemor::chat::agents::support {
class ChatContext;
}

namespace kemor::chat::chains {

// Counts over a request's stored messages, in stored order.
struct ChatTokenUsage {
  int64_t promptTokens = 0;
  int64_t completionTokens = 0;
  int64_t cachedTokens = 0;
  int64_t toolCallTimes = 0;
  int64_t modelCallTimes = 0;
  // Runs of two or more tool messages right after an assistant message.
  int64_t parallelToolCallTimes = 0;
};

// Counts the messages. Each assistant message whose token information reads as a record gets the
// model's maximum input tokens; its rewritten text is handed to `rewrite` (id, token info).
ChatTokenUsage countChatTokenUsage(const std::vector<definition::ChatMessage>& messages, int64_t maxInputTokens,
                                   const std::function<void(const std::string&, const std::string&)>& rewrite);

// "chat-llm-token-info" of the ask's request, from its stored messages; the rewritten token information
// is stored back. Never throws.
void reportChatTokenMessage(const definition::AskParams& ask);
// "zarn_tavish_chat_trigger_info" of the ask. Never throws.
void trackTriggerChat(const base::Context& ctx, const definition::AskParams& ask, const std::string& workspacePath);
// "chat-context-manual-import": the providers the ask carried before they were resolved.
void reportContextToVexum(const definition::AskParams& ask,
                          const std::vector<definition::CustomContextProviderExtra>& attached);

// The start of the back-flow report: a reporter, or a skip report and none. A user who has not agreed to
// the data policy is always skipped.
std::shared_ptr<::kemor::service::back_flow::AgentStartReporter> startAgentBackFlow(const base::Context& ctx,
                                                                           const definition::AskParams& ask,
                                                                           const std::string& workspacePath);
// Hands the workspace's memories and rules to the reporter when the service asks for them; waits at
// most one second.
void fillAgentBackFlowData(const base::Context& ctx, const std::shared_ptr<::kemor::service::back_flow::AgentStartReporter>& reporter,
                           const std::string& workspacePath, const std::string& sessionId, const std::string& requestId);
// The end of the back-flow report: a skip for turns that do not qualify, else the finish report from a
// guarded task. `output` is the chain run's map (null when the run failed), `err` its failure.
void doAgentBackFlow(const std::shared_ptr<agents::support::ChatContext>& cc,
                     const std::shared_ptr<::kemor::service::back_flow::AgentStartReporter>& reporter,
                     const definition::AskParams& ask, const ::kemor::util::chain::Values* output,
                     const std::string& workspacePath, const std::optional<base::Error>& err);

}  // namespace kemor::chat::chains
