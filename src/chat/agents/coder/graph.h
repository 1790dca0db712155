#pragma once
// The coding agent's turn records: the session and chat record stored at the start of a turn, the record
// of a retried turn, and the tool results stored for a session.
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "chat/agents/coder/common/tool_call_sync.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"

namespace kemor::chat::agents::coder {

// Makes sure the ask's session is stored (a new one gets its title synchronised in a guarded task of
// scene "chat_ask") and stores the turn's chat record (session type "assistant", intention
// "common_agent"). Nothing is stored when nobody is logged in.
void CreateSessionAndRecord(const base::Context& ctx, const definition::AskParams& ask);

// The title an ask gives a new session: for "FREE_INPUT" the free-input text when not empty, else the
// question text; for other tasks the question text, or the task's name when that is empty.
std::string SessionTitleOf(const definition::AskParams& ask);

using SessionTitleFunc = std::function<std::string(const definition::AskParams&)>;
// "user not login" when nobody is logged in.
base::Result<definition::ChatSession> NewChatSession(const std::string& sessionVersion,
                                                     const std::vector<definition::WorkspaceFolder>& folders,
                                                     const SessionTitleFunc& title, const definition::AskParams& ask);

// Makes sure the session exists and stores the retried turn's record.
void SaveRetryChatRecordAndSession(const base::Context& ctx, const definition::ChatRecord& record,
                                   const definition::ChatSession& session);

// The stored tool results of the session's tool messages, in message order; a result that does not
// decode is logged and skipped. "failed to get chat messages: <cause>" when the messages cannot be read.
base::Result<std::vector<common::ToolCallSyncRequest>> GetToolResultsBySession(const std::string& sessionId);

}  // namespace kemor::chat::agents::coder
