#pragma once
// What the agent's tools found in each round of a chat session, kept in memory for 30 minutes after
// the session's last write; and the session ids of long-running quest tasks.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kemor::util::session {

inline constexpr std::string_view SessionFlowFileContext = "session_flow_file_context";
inline constexpr std::string_view SessionFlowToolCallResultContext = "session_flow_tool_call_result_context";
inline constexpr std::string_view SessionContextKeySearchCodebase = "search_codebase";

struct SessionFlowContext {
  std::string ContextType;
  std::string ContextKey;
  double ContextWeight = 0;
  nlohmann::json ContextValue;  // may be null
};

// Appends the items to the session's last round, or as a new round (when asked, or when the
// session has none); at most 15 older rounds are kept before a new one. The whole update is one
// step per session: concurrent additions never lose each other's items.
void AddSessionContext(const std::string& sessionId, std::vector<SessionFlowContext> contexts, bool newRound);

// Every item of the given type, oldest round first; empty for an unknown or expired session;
// "session id is empty" for an empty id.
base::Result<std::vector<SessionFlowContext>> GetSessionContexts(const std::string& sessionId,
                                                                 std::string_view contextType);

// Drops every session (for tests and shutdown).
void ResetSessionContexts();

// "task-..." ids holding ".session.execution".
bool IsQuestLongRunningSession(std::string_view sessionId);
// The quest session id without ".session.execution"; "" for other ids.
std::string GetTaskIdBySessionId(std::string_view sessionId);

}  // namespace kemor::util::session
