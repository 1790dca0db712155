#pragma once
// Compaction before a model turn of the coding agent: takes over a finished background result, waits for
// a running one, or compacts now; at most two passes, the second programmatic. Pushes the status to the
// client as "context/compact/sync".
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/compact/compact.h"
#include "memory/stm/history.h"

namespace kemor::chat::agents::coder::node {

using compact::Messages;

inline constexpr double kCompactThresholdBeforeTurn = 0.9;
inline constexpr int64_t kAsyncCompactWaitTimeoutMs = 300000;

// The conversation to send to the model after compacting the state's memory when it is too long.
Messages CompactBeforeModelTurn(const base::Context& ctx, common::CoderAgentState& state, const std::string& sessionId,
                                const std::string& requestId, const compact::ModelTools& tools, int64_t toolsToken,
                                const ::kemor::memory::stm::ConversationInfo& info);

// Sends "context/compact/sync" with a limit of 5 s; a failure is logged only.
void syncContextCompact(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                        const std::string& status, const std::string& errorMsg = "");

// Waits, polling the stored message every 3 s, until the background compaction finished or the time-out
// since its start passed; (rebuilt messages, completed).
std::pair<Messages, bool> waitForAsyncCompactCompletion(const base::Context& ctx, common::CoderAgentState& state,
                                                        const std::string& sessionId, const std::string& requestId,
                                                        const std::string& messageId, int64_t timeoutMs);

// The state's system message followed by the session's history with the stored summary applied; "no
// compacted history found" when the history is empty.
base::Result<Messages> rebuildShortTermMemoryWithCompactedResult(const base::Context& ctx,
                                                                 const common::CoderAgentState& state,
                                                                 const std::string& sessionId);

// Clears the state's background-compaction flags and marks the stored result consumed.
bool markCompactAsConsumedAndCleanup(common::CoderAgentState& state, const std::string& messageId,
                                     const std::string& requestId);

// Sets summary_trigger 1 on the request's last stored message.
void updateSummaryTriggerForRequest(const std::string& sessionId, const std::string& requestId);

}  // namespace kemor::chat::agents::coder::node
