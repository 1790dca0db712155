#pragma once
// Chat call contexts: the context an agent chat turn runs under, built from the handler context of the
// call that started it. It starts from an empty root, so the end of the call never cancels the turn.
#include <memory>
#include <optional>

#include "chat/agents/support/chat_context.h"
#include "chat/chains/common/context_keys.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/chat_ask_records.h"

namespace kemor::core::api::agent::context {

namespace rpc = core::transport::handler::rpc;
namespace support = ::kemor::chat::agents::support;

extern const base::ContextKey<int64_t> kContextKeyEntryTimestamp;  // "context_key_entry_timestamp", Unix ms
// "context_key_quest_task_session_info", shared with the working space that reads it.
inline const auto& kContextKeyQuestTaskSessionInfo = ::kemor::chat::chains::common::ContextKeyQuestTaskSessionInfo;

// The base value chain: the connection values, the ask, the entry time, the processor, the workspace,
// the client's project configuration, file index and IDE identity, the preferred language and, for a
// quest task ask, the task session.
base::Context NewBaseChatContext(rpc::HandlerContext& hc, const definition::AskParams& ask);
std::shared_ptr<support::ChatContext> NewChatContext(rpc::HandlerContext& hc, const definition::AskParams& ask);
std::shared_ptr<support::ChatStopContext> NewStopContext(rpc::HandlerContext& hc, const definition::ChatStopParam& p);

// The quest task of an ask in mode "design", "long_running", "long_running_sub" or "plan", from extra.taskInfo.
std::optional<definition::TaskInfo> parseQuestTaskInfo(const definition::AskParams& ask,
                                                       const common::logging::Logger& logger);

}  // namespace kemor::core::api::agent::context
