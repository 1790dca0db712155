#pragma once
// Request-context keys that the chat chains fill for the code they call.

#include <string>

#include "base/context.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::chains::common {

// The ask of the running chat turn.
inline const base::ContextKey<definition::AskParams> KeyChatAskParams{"key_chat_ask_params"};
// The chat session of the running turn.
inline const base::ContextKey<std::string> KeySessionId{"key_session_id"};
// The user's preferred display language ("en", ...).
inline const base::ContextKey<std::string> KeyPreferredLanguage{"key_preferred_language"};
// The folder of the task's worktree, set by the chain that prepares it.
inline const base::ContextKey<std::string> ContextKeyWorktreePath{"context_key_worktree_path"};
// The quest task session of an ask that runs a quest task.
inline const base::ContextKey<definition::TaskSessionInfo> ContextKeyQuestTaskSessionInfo{
    "context_key_quest_task_session_info"};

}  // namespace kemor::chat::chains::common
