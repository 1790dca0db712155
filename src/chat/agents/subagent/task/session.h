#pragma once
// A sub-agent's own chat session and chat record, linked to the leader's session and tool call, and the
// transcript of a session that is resumed.
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"

namespace kemor::chat::agents::subagent::task {

// Stores a new session (unless one of that id exists) and the run's record. "user not login" without a
// logged-in user; nothing is stored then.
base::Status CreateSessionAndRecordForSubAgent(const base::Context& ctx, const definition::AskParams& subAsk,
                                               const std::string& parentSessionId, const std::string& parentToolCallId,
                                               const std::string& subAgentName, const std::string& subAgentRole,
                                               const std::string& subAgentType, const std::vector<std::string>& taskIds);
// Stores only the record of a resumed run; the session stays as it is.
base::Status CreateRecordForResumedAgent(const base::Context& ctx, const definition::AskParams& subAsk,
                                         const std::string& parentSessionId, const std::string& parentToolCallId,
                                         const std::vector<std::string>& taskIds);
// The session's transcript; "failed to get message history for session <id>" when it cannot be rebuilt.
base::Result<std::vector<::kemor::agent_graph::definition::Message>> LoadHistoryMessages(const base::Context& ctx,
                                                                                         const std::string& sessionId);

base::Result<definition::ChatSession> newChatSessionForSubAgent(
    const std::vector<definition::WorkspaceFolder>& folders, const definition::AskParams& subAsk,
    const std::string& parentSessionId, const std::string& parentToolCallId, const std::string& subAgentName,
    const std::string& subAgentRole, const std::string& subAgentType);
definition::ChatRecord newChatRecordForSubAgent(const definition::AskParams& subAsk, const std::string& parentSessionId,
                                                const std::string& parentToolCallId,
                                                const std::vector<std::string>& taskIds);

}  // namespace kemor::chat::agents::subagent::task
