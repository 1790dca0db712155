#pragma once
// Prompt enhancement: the user's question, what they attached, the session's history and code found for
// the question go to the model once; the rewritten instruction and the contexts the model suggests
// adding are cut out of its answer. References to attached context are marked in the question by
// zero-width spaces (U+200B); towards the model they travel as the visible placeholder "[ZWSP]".
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "chat/chains/enhance_context.h"
#include "definition/chat_ask_records.h"

namespace kemor::remoting::sse {
struct CommonAgentResponse;
}

namespace kemor::chat::chains {

using EnhanceAddedContexts = std::vector<::kemor::definition::PromptEnhanceAddedContext>;

inline constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";
inline constexpr std::string_view kZwspPlaceholder = "[ZWSP]";

// Runs one enhancement; failures are reported inside the result (statusCode "210").
::kemor::definition::PromptEnhanceResult EnhancePrompt(const base::Context& ctx, const ::kemor::definition::AskParams& ask);

// The attached context of the ask plus, when the ask names a current file, that file.
ProviderExtras prepareEnhancedContextProviderExtras(const base::Context& ctx, const ::kemor::definition::AskParams& ask);
// contextText followed by a "<retrieved_code>" block of a codebase search for the question; unchanged
// when the search cannot run, fails or finds nothing.
std::string enrichContextWithCodebaseSearch(const base::Context& ctx, const ::kemor::definition::AskParams& ask,
                                            const std::string& contextText);
// The system message and the user message (history or project structure, then context and instruction).
std::vector<HistoryMessage> buildMessagesForEnhancement(const base::Context& ctx,
                                                        const ::kemor::definition::AskParams& ask,
                                                        const std::string& sessionId, const std::string& promptText,
                                                        const std::string& contextText, bool useZwspPlaceholder);
// The system message's text for a preferred language (a code, used as given).
base::Result<std::string> renderSystemPrompt(const std::string& preferredLanguage);
// The enhancement instruction around the prompt text; the placeholder variant explains "[ZWSP]".
base::Result<std::string> renderUserPrompt(const std::string& promptText, bool useZwspPlaceholder);
// The model's answer text, or "failed to call remote agent: ..." / "LLM request failed: ...".
base::Result<std::string> callLLMForEnhancement(const base::Context& ctx, const std::vector<HistoryMessage>& messages,
                                                const ::kemor::definition::AskParams& ask);
// Sends the "agent-prompt-enhance" event of one model call in a task of its own.
void reportPromptEnhance(const base::Context& ctx, const std::string& requestId, const base::Error* callErr,
                         const ::kemor::remoting::sse::CommonAgentResponse& response);

// Answer parsing.
std::pair<std::string, EnhanceAddedContexts> extractEnhancedPromptAndContexts(std::string_view answer);
std::string extractEnhancedPromptText(std::string_view answer);
EnhanceAddedContexts extractAddedContexts(std::string_view answer);
// The trimmed text between the first <tag> and the first </tag>; empty when either is missing or out of order.
std::string extractXMLTag(std::string_view content, std::string_view tag);
// "[ZWSP]" and the escape text "\u200b" become U+200B.
std::string replacePlaceholdersToZeroWidth(std::string_view text);
// s without leading and trailing Unicode white space (U+200B is not white space).
std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace kemor::chat::chains
