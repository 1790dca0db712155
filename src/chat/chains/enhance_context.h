#pragma once
// Plain-text views for prompt enhancement: what the user attached to the question (context-provider
// extras and the ask's related code and documents) and a reduced history of the session's earlier
// turns. Pure builders: no state, no failures.
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "definition/extension_records.h"

namespace kemor::agent_graph::definition {
struct Message;
}

namespace kemor::chat::chains {

using HistoryMessage = ::kemor::agent_graph::definition::Message;
using ProviderExtras = std::vector<::kemor::definition::CustomContextProviderExtra>;

// Names of the blocks removed from history text.
extern const std::vector<std::string> excludedXMLTags;

// "\n\n<current_context>\n...\n</current_context>" for the extras, then "\n\n" and the ask's related
// code and documents; empty when neither has anything. The error is always empty.
base::Result<std::string> buildFullPromptForEnhancement(const base::Context& ctx, const ::kemor::definition::AskParams& ask,
                                                        const ProviderExtras& extras);
// The extras in order, each through the renderer of its name.
std::string buildContextFromProviderExtras(const ProviderExtras& extras);

std::string renderSelectedCodeContext(const ::kemor::definition::CustomContextProviderExtra& extra);
std::string renderFileContext(const ::kemor::definition::CustomContextProviderExtra& extra);
std::string renderCurrentOpenedFileContext(const ::kemor::definition::CustomContextProviderExtra& extra);
std::string renderGitCommitContext(const ::kemor::definition::CustomContextProviderExtra& extra);
std::string renderCodeChangesContext(const ::kemor::definition::CustomContextProviderExtra& extra);
std::string renderFolderContext(const ::kemor::definition::CustomContextProviderExtra& extra);
std::string renderCodebaseContext(const ::kemor::definition::CustomContextProviderExtra& extra);
std::string renderTeamDocsContext(const ::kemor::definition::CustomContextProviderExtra& extra);
std::string renderTerminalContext(const ::kemor::definition::CustomContextProviderExtra& extra);
std::string renderDomElementContext(const ::kemor::definition::CustomContextProviderExtra& extra);
std::string renderDefaultContext(const ::kemor::definition::CustomContextProviderExtra& extra);

// The ask's extra "code_chunk" and "team_docs" lists as text.
std::string buildAdditionalContext(const ::kemor::definition::JsonMap& extra);

// "<conversation_history>\n" with one block group per turn (a turn opens at each user message), then
// "</conversation_history>\n"; empty for no messages.
std::string simplifyConversationHistory(const std::vector<HistoryMessage>& messages);
// One turn: its last user message, its last assistant message and every tool result.
std::string processTurn(const std::vector<const HistoryMessage*>& turn);
std::string simplifyUserMessage(const HistoryMessage& m);
// At most 800 bytes of the content (cut on a character boundary), then the names of its tool calls.
std::string simplifyAssistantMessage(const HistoryMessage& m);
// The tool's name and its result; a long result of many lines keeps its first and last five lines.
std::string simplifyToolMessage(const HistoryMessage& m);
// Drops the excluded blocks and self-closing tags, folds runs of blank lines, trims.
std::string removeExcludedXMLTags(std::string_view text);

}  // namespace kemor::chat::chains
