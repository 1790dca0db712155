#pragma once
// The chat pipeline's use of the chat store: a session's last record, the clean-up of messages of
// discarded turns, and whether an ask or its session history carries images.
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "definition/chat_records.h"
#include "definition/extension_records.h"

namespace kemor::chat::util {

// The question stored for an ask: its questionText, else by task the context's text, its code, or the
// task name over the fenced code.
std::string getUserQuery(const definition::AskParams& ask);
// "``` <language>\n<code>\n```".
std::string wrapMarkdown(const std::string& code, const std::string& language);
// Stores the chat record of a free-chat ask (the remote ask's context, task and prompts).
void DoRecordChat(const definition::RemoteChatAsk& remote, const definition::ChatAskExtraParams& flags,
                  const definition::ChatSession& session, const definition::AskParams& ask);
// Deletes, from the message of that id onward, each request's record and messages once; the number of
// requests cleaned (0 for an empty id).
base::Result<int64_t> CleanChatMessagesByMessageTable(const base::Context& ctx, const std::string& sessionId,
                                                      const std::string& messageId);

// The last history record of the ask's session; "no valid history" when there is none.
base::Result<definition::ChatRecord> GetLastChatRecord(const definition::AskParams& ask);
// Deletes, from the record of requestId onward, every record and its messages; the number cleaned.
base::Result<int64_t> CleanChatMessages(const base::Context& ctx, const std::string& sessionId,
                                        const std::string& requestId);
// Cleans the messages whose request has no record (sessions of type "quest" are left alone).
base::Status CleanOrphanChatMessages(const base::Context& ctx, const std::string& sessionId);

// Drops the snapshots after the session's current one and the stored turns that came after the
// current snapshot's turn.
void ClearInvalidSnapshot(const base::Context& ctx, const std::string& sessionId, const std::string& chatMode);
// Before a retry: switches the session back to the snapshot of the retried turn (the last of records)
// without saving or recording, then drops what came after it.
void SwitchSnapshotForAIDeveloperRetry(const base::Context& ctx, const std::string& sessionId,
                                       const std::vector<definition::ChatRecord>& records, const std::string& chatMode);

// The image URLs of "image" extras whose selected item's extra holds a text "imgUrl".
std::vector<std::string> FindImageUrlsFromContext(const std::vector<definition::CustomContextProviderExtra>& extras);
// The content of the first "selectedCode" extra, or "".
std::string FindSelectedCodeContext(const std::vector<definition::CustomContextProviderExtra>& extras);
// True when the ask's extra "context", else a history record's extra "context", holds an image.
bool HasImage(const std::string& sessionId, const definition::AskParams& ask);

}  // namespace kemor::chat::util
