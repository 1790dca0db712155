#pragma once
// Request-context keys that the chat chains fill for the code they call. Their names are the chain
// keys of the same meaning (keys.h). The ask and the request id are read below chat too: their keys are
// definition's (request_keys.h).

#include <memory>
#include <string>

#include "base/context.h"
#include "definition/chat_ask_records.h"
#include "definition/request_keys.h"

namespace kemor::chat::chains::common {

// The ask of the running chat turn.
inline const base::ContextKey<definition::AskParams>& CtxKeyChatAskParams = definition::kContextKeyChatAskParams;
// The user's preferred display language ("en", ...).
inline const base::ContextKey<std::string> CtxKeyPreferredLanguage{"key_preferred_language"};
// The turn's request id, its request-set id (the same id) and its session id.
inline const base::ContextKey<std::string>& CtxKeyRequestId = definition::kContextKeyRequestId;
inline const base::ContextKey<std::string> CtxKeyRequestSetId{"key_request_set_id"};
inline const base::ContextKey<std::string> CtxKeySessionId{"key_session_id"};
// The business run the turn is accounted as: one shared record, so the stage and name that the model
// request and the prompt set are seen by everything that reads it later in the turn.
struct BusinessCtx {
  std::shared_ptr<definition::BusinessInfo> Info;
};
inline const base::ContextKey<BusinessCtx> CtxKeyBusinessContext{"key_business_context"};
// The folder of the task's worktree, set by the chain that prepares it.
inline const base::ContextKey<std::string> ContextKeyWorktreePath{"context_key_worktree_path"};
// The quest task session of an ask that runs a quest task.
inline const base::ContextKey<definition::TaskSessionInfo> ContextKeyQuestTaskSessionInfo{
    "context_key_quest_task_session_info"};
// True in the request context of a sub-agent run.
inline const base::ContextKey<bool> CtxKeySubAgentEnvFlag{"key_sub_agent_env_flag"};
// Whether the terminal sandbox is on.
inline const base::ContextKey<bool> CtxKeyTerminalSandboxSwitch{"key_sandbox_switch"};

}  // namespace kemor::chat::chains::common
