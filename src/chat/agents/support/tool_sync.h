#pragma once
// What the editor client sees of an agent turn besides the chat handler: answer text (chat/answer), the
// offer to continue (chat/publish/notice) and the state of each tool call (tool/call/sync), with the
// stored copy of a call's record in its tool message. Pushes are best effort: they log a failure and
// return.
#include <string>

#include "base/context.h"
#include "chat/agents/support/tool_callback.h"

namespace kemor::chat::agents::support {

// chat/answer (3 s); an empty mode is sent as "agent".
void pushMsgToClient(const base::Context& ctx, const std::string& sessionType, const std::string& sessionId,
                     const std::string& requestId, const std::string& content, const std::string& mode);
// The stage label is only logged.
void pushToolBlockToClient(const base::Context& ctx, const std::string& sessionType, const std::string& sessionId,
                           const std::string& requestId, const std::string& toolBlock, const std::string& stage,
                           const std::string& mode);
// chat/publish/notice (120 s): offers to continue the task.
void PublishNoticeToClient(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                           int64_t errorCode);

// Pushes the call with the status and stores the record on the call's tool message.
ToolCallSyncRequest SyncToolParamsToClient(const base::Context& ctx, const std::string& sessionId,
                                           const std::string& requestId, const ToolCallStatus& status,
                                           const KitToolCall& call);
// Pushes the call's result; the returned record reads "FINISHED" for a background result.
ToolCallSyncRequest syncToolResultToClient(const base::Context& ctx, const std::string& sessionId,
                                           const std::string& requestId, const ToolCallResult& result,
                                           const KitToolCall& call);
// tool/call/sync (10 s) after ConvertToolCallSyncRequest.
void syncToolInfoToClient(const base::Context& ctx, ToolCallSyncRequest& request);
// "search_symbol" and "lsp" records without "query" get the symbols of "queries" joined by spaces.
void ConvertToolCallSyncRequest(ToolCallSyncRequest& request);

// Writes the record to every stored tool message of its call in the request.
void SaveToolCallResult(const base::Context& ctx, const std::string& requestId, const ToolCallSyncRequest& request);
// Sets the status (and a non-empty error text) of the first stored tool message of the call.
void PatchToolCallStatus(const base::Context& ctx, const std::string& requestId, const std::string& toolCallId,
                         const ToolCallStatus& status, const std::string& errorMsg);

}  // namespace kemor::chat::agents::support
