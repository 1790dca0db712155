#pragma once
// Building the model-service request of a chat ask that is not an inline chat: the ask's extra
// parameters, the four roads (extension command, retry, code task, free input), the history items of
// stored records and the message form of a request.
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "definition/chat_records.h"

namespace kemor::agent::types {
struct ModelConfig;
}

namespace kemor::chat {

definition::ChatAskExtraParams buildChatExtraParams(const definition::AskParams& ask);

// The request of the ask; on the retry road a failure returns the request built so far beside the error.
std::pair<definition::RemoteChatAsk, base::Status> BuildCommonChatRemoteChatAskParam(
    const base::Context& ctx, const definition::AskParams& ask, const definition::ChatAskExtraParams& extra);
// Session type "inline" has no builder here yet: it fails; every other goes to the common builder.
std::pair<definition::RemoteChatAsk, base::Status> BuildRemoteChatAskParamWithHistory(
    const base::Context& ctx, const definition::AskParams& ask, const definition::ChatAskExtraParams& extra);

// Rewrites the request into message form: history, system, user; agent "agent_common", task "common".
void ConvertToOpenApiFormat(definition::RemoteChatAsk& req);

std::vector<definition::AgentPromptHistoryItem> buildChatHistory(const std::vector<definition::ChatRecord>& records);
std::string getChatPrompt(const definition::ChatRecord& r);
std::string getChatAnswer(const definition::ChatRecord& r);
std::vector<std::string> getChatImages(const definition::ChatRecord& r);
// The text without tool-call blocks.
std::string RemoveToolCallBlocks(const std::string& text);

// True when the record's extra text is a JSON object with a "command" entry.
bool isCustomCommandByChatExtra(const std::string& extra);

// The retried request: a fresh seed and temperature 1.0, rebuilt from the newest record.
base::Result<definition::RemoteChatAsk> buildAskParamsForRetry(const base::Context& ctx,
                                                               const definition::AskParams& ask,
                                                               const std::vector<definition::ChatRecord>& records,
                                                               const agent::types::ModelConfig* model,
                                                               definition::RemoteChatAsk started);
// The request that repeats the stored turn `record`.
definition::RemoteChatAsk newRetryRemoteChatAsk(const base::Context& ctx, bool inPlace,
                                                const std::vector<definition::ChatRecord>& laterRecords,
                                                definition::RemoteChatAsk base, const definition::ChatRecord& record);

}  // namespace kemor::chat
