#pragma once
// The context providers attached to an ask (its extra "context"): most kinds resolved on the spot, the
// others asked of the extension host, and the question rendered with their items.
#include <string>
#include <vector>

#include "base/context.h"
#include "definition/chat_ask_records.h"
#include "definition/extension_records.h"
#include "util/chain/chain.h"

namespace kemor::chat::chains {

inline constexpr size_t kDomElementMaxChars = 100000;
inline constexpr size_t kAttachmentMaxBytes = 102400;

// The resolved providers (empty when there are none); the ask's extra "context" becomes that list.
std::vector<definition::CustomContextProviderExtra> PrepareContextProviderExtras(const base::Context& ctx,
                                                                                definition::AskParams& ask);
// One provider of another kind, through the extension host.
base::Result<std::vector<definition::ParsedContextItem>> getContextItem(const base::Context& ctx,
                                                                        const definition::AskParams& ask,
                                                                        const definition::CustomContextProviderExtra& p);
// Sets "input_key_parsed_user_query_with_contexts" from "input_key_user_query" and the providers.
void fillParseUserInputQueryWithContexts(::kemor::util::chain::Values& values,
                                         const std::vector<definition::CustomContextProviderExtra>& providers);

// The identifier of a provider's item in remote mode: the project path joined with the relative path
// (backslashes as slashes), cleaned; empty when the result leaves the project.
std::string RemoteProviderPath(const std::string& projectPath, const std::string& relativePath);

}  // namespace kemor::chat::chains
