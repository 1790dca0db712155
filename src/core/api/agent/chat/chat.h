#pragma once
// The chat methods: ask, stop, sessions, feedback and system events, notices that resume a paused agent,
// and applying a code change from an answer.
#include <optional>
#include <vector>

#include "core/transport/handler/rpc/typed.h"
#include "definition/chat_ask_records.h"
#include "definition/working_space_records.h"

namespace kemor::core::api::agent::chat {

namespace rpc = core::transport::handler::rpc;
using definition::Json;

// A list of sessions, or null.
struct SessionList {
  std::optional<std::vector<definition::ChatSession>> sessions;
};
void to_json(Json& j, const SessionList& v);
// A bare boolean result.
struct BoolResult {
  bool value = false;
};
void to_json(Json& j, const BoolResult& v);

// Registers the chat methods, once at start-up.
void InitHandlers();

base::Result<definition::Response> AskHandler(rpc::HandlerContext& hc, definition::AskParams& ask);
base::Result<definition::ChatReplyListResult> ReplyRequestHandler(rpc::HandlerContext& hc,
                                                                  definition::ReplyRequestParams& p);
base::Result<definition::ChatStopResult> StopHandler(rpc::HandlerContext& hc, definition::ChatStopParam& p);
base::Result<definition::ChatStopResult> StopSessionHandler(rpc::HandlerContext& hc, definition::SessionStopParam& p);
base::Result<definition::ChatLikeResult> LikeHandler(rpc::HandlerContext& hc, definition::ChatLikeParams& p);
base::Result<definition::ChatSystemEventResult> SystemEventHandler(rpc::HandlerContext& hc,
                                                                   definition::ChatSystemEventParams& p);
base::Result<definition::ChatSession> GetSessionByIdHandler(rpc::HandlerContext& hc, definition::GetSessionParam& p);
base::Result<SessionList> ListAllSessionsHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<definition::Response> DeleteSessionByIdHandler(rpc::HandlerContext& hc, definition::DeleteSessionParam& p);
base::Result<definition::Response> ClearAllSessionsHandler(rpc::HandlerContext& hc, rpc::EmptyRequest& p);
base::Result<BoolResult> DeleteChatByIdHandler(rpc::HandlerContext& hc, definition::DeleteSessionChatParam& p);
base::Result<BoolResult> CodeChangeApplyHandler(rpc::HandlerContext& hc, definition::CodeChangeApplyParams& p);
base::Result<definition::AgentStepConfirmResult> ReceiveNoticeHandler(rpc::HandlerContext& hc,
                                                                      definition::ChatNotifier& p);

// Monitor data of chat/ask: the ask's request id, the error as a unified error (code 10501 for a crash)
// and the mode, chat task, session type and model key.
std::optional<core::monitor::ApiMonitorData> AskMonitor(const base::Context& ctx, const std::string& method,
                                                        const Json* params, const Json* result,
                                                        const std::optional<base::Error>& err,
                                                        const std::exception_ptr& crash, const std::string& stack);

}  // namespace kemor::core::api::agent::chat
