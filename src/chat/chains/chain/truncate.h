#pragma once
// Cuts the chat context and history of a remote chat ask to the token limit of its chat task. Limits are
// counted in tokens of the model family's encoding; some rules compare them with byte lengths, as each
// function says. Every cut falls on a character boundary, so the request stays valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "definition/chat_ask_records.h"
#include "definition/chat_records.h"

namespace kemor::chat::chains::chain {

// The chat context cut by its task's rule, then the history cut to what is left of the task's limit.
void TruncateRemoteAskParam(definition::RemoteChatAsk& ask);

// The context cut by task: a "FREE_INPUT" object as the free-input context, other objects by the map
// rules, a JSON text by the map rules, anything else unchanged.
definition::Json truncateChatContext(const std::string& chatTask, const definition::Json& chatContext);
// The map rules with limit L (in place for description, code and text cuts).
void truncateChatContextMap(const std::string& chatTask, definition::Json& m, int64_t limit);
std::string truncateChatContextStr(const std::string& chatTask, const std::string& context, int64_t limit);

void truncateFreeInputChatContext(definition::FreeInputChatContext& c);
void truncateTestCaseChatContext(definition::TestcaseGenerationChatContext& c);
void truncateExplainCodeChatContext(definition::ReferencedCodeChatContext& c);

// The newest items that fit limit tokens, oldest first.
std::vector<definition::ChatHistoryItem> TruncateHistoryIfNecessary(std::vector<definition::ChatHistoryItem> history,
                                                                   int64_t limit);

// The last n bytes of text (code: from its first whole line); unchanged when empty, without a task
// name or when n covers it.
std::string truncatePrompt(const std::string& taskName, const std::string& text, int64_t n, bool isCode);
// The head of text, shortened in steps (see common::HeadCutToTokenLimit).
std::string truncateTextToLimit(std::string_view text, int64_t minLength, int64_t truncateStep, int64_t tokenLimit);

definition::CodeProblemChatContext TruncateCodeProblemChatContext(definition::CodeProblemChatContext c);
void TruncateErrorMessageNewVersion(int64_t limit, definition::CodeProblemChatContext& c);
void truncateErrorMessageOldVersion(definition::CodeProblemChatContext& c);

// The limit of a named chunk ("chat.common", ...), -1 when unknown.
int64_t ChunkLimit(const std::string& name);

}  // namespace kemor::chat::chains::chain
