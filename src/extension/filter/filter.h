#pragma once
// temporary: replaced by the real package (extension host content handlers). The chat content handlers
// registered by extensions, the filtering of an ask through them and the per-request filter status.
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"

namespace kemor::extension::filter {

// A handler's verdict on an ask: "BLOCK", "FILTER" (with the ask rewritten in place) or anything else.
using ChatContentHandler = std::function<base::Result<std::string>(const base::Context&, definition::AskParams&)>;

void RegisterChatContentHandler(ChatContentHandler h);
void ClearChatContentHandlers();
// True when a handler is registered for "chat".
bool HasChatContentHandlers();

struct FilterResult {
  std::string Status;  // "blocked", "filtered" or ""
  definition::AskParams Ask;
};
// Skips "RETRY_TASK" and "REPLY_TASK"; otherwise asks each handler in turn.
base::Result<FilterResult> FilterAskParams(const base::Context& ctx, const definition::AskParams& ask);

// The commit message handlers, asked with the event "COMMIT_MESSAGE_GENERATE". A handler's verdict on
// the differences: "BLOCK", "FILTER" (differences rewritten in place) or anything else.
using CommitMsgContentHandler =
    std::function<base::Result<std::string>(const base::Context&, definition::CommitMsgGenerateParam&)>;
// Sees the generated message after it was sent.
using CommitMsgPostHandler = std::function<base::Status(const base::Context&, const std::string& message,
                                                        const definition::CommitMsgGenerateParam&)>;
void RegisterCommitMsgContentHandler(CommitMsgContentHandler h);
void RegisterCommitMsgPostHandler(CommitMsgPostHandler h);
void ClearCommitMsgHandlers();

struct CommitMsgFilterResult {
  std::string Status;  // "blocked", "filtered" or ""
  definition::CommitMsgGenerateParam Param;
};
// The parameters to use (differences replaced when a handler filters) and the status.
base::Result<CommitMsgFilterResult> FilterCommitMsgGenerateParam(const base::Context& ctx,
                                                                 const definition::CommitMsgGenerateParam& param);
// Runs the post handlers on the generated message; the first error is returned.
base::Status PostFilterCommitMsg4ModelResponse(const base::Context& ctx, const std::string& message,
                                               const definition::CommitMsgGenerateParam& param);

void SetFilterStatus(const std::string& requestId, const std::string& status);
std::string GetFilterStatus(const std::string& requestId);
void RemoveFilterStatus(const std::string& requestId);

}  // namespace kemor::extension::filter
