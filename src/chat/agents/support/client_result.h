#pragma once
// The client's picture of a tool's typed result: the "results" of a tool/call/sync push.
#include <any>
#include <optional>
#include <string>

#include "base/context.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::support {

// rawData holds the tool's typed result (a shared_ptr to its response record). Nothing for a missing
// result, for a type without a client picture, and when shaping fails (logged). toolName matters only for
// the line numbers of semantic hits: 1-based except for "search_symbol" and "lsp".
std::optional<definition::Json> ConvertResultForClient(const base::Context& ctx, const std::string& toolName,
                                                       const std::any& rawData);

}  // namespace kemor::chat::agents::support
