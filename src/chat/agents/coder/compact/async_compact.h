#pragma once
// Background compaction after a finished dialog: the conversation is summarised in a task of its own and
// the result waits, unconsumed, in the summary column of the request's last stored message until the next
// model turn takes it over. Also the clearing of a hung run and the token figures after a take-over.
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "chat/agents/coder/compact/compact.h"

namespace kemor::chat::agents::coder::compact {

// Called once when a background run ends; the flag is always set.
using AsyncCompactFinishCallback = std::function<void(const base::Context& ctx, bool done)>;

struct AsyncCompactParams {
  std::string SessionId;
  MemoryPtr ShortTermMemory;
  compact::CompactParams CompactParams;
  AsyncCompactFinishCallback FinishCallback;
};

// Starts a background compaction when the flag allows it, the session holds no unconsumed result and the
// conversation passes the check at "agent.compact.async.threshold" (default 0.6). True when one started.
bool TriggerAsyncCompactAfterDialogEnd(const base::Context& ctx, const AsyncCompactParams& params);

// Clears a "Processing" mark at least 300000 ms old (summary emptied, summary_modified 0).
void ClearAsyncCompactProcessingStatus(const std::string& messageId, const std::string& requestId);

struct CompactTokenEstimate {
  int64_t NewPromptTokens = 0;
  int64_t CompletionTokens = 100;
  int64_t CompactedTokens = 0;
  bool Success = false;
};

// Re-estimates the prompt tokens of the session after the stored compaction was taken over and stores them
// (completion 100) on the latest assistant message.
CompactTokenEstimate EstimateAndUpdateTokenInfoAfterCompact(const std::string& sessionId,
                                                            const std::string& compactMessageId,
                                                            int64_t systemPromptTokens, int64_t toolsToken);

}  // namespace kemor::chat::agents::coder::compact
