#pragma once
// temporary: replaced by the real package (coding agent). The tool results stored for a session.
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "chat/agents/coder/common/tool_call_sync.h"

namespace kemor::coder {

// The tool results of the session's stored tool messages, in stored order; a result that does not decode
// is logged and skipped. "failed to get chat messages: <cause>" when the messages cannot be read.
base::Result<std::vector<chat::agents::coder::common::ToolCallSyncRequest>> GetToolResultsBySession(
    const std::string& sessionId);

}  // namespace kemor::coder

namespace kemor::coder {

// Creates the ask's session when it is new and stores the ask's chat record (request id, session id,
// chat task, question, code language, mode, chat context and extra as JSON).
void CreateSessionAndRecord(const base::Context& ctx, const definition::AskParams& ask);
// Stores a retried turn's record again (under the retry's request id, answer empty) and touches its
// session.
void SaveRetryChatRecordAndSession(const base::Context& ctx, const definition::ChatRecord& record,
                                   const definition::ChatSession& session);

}  // namespace kemor::coder
