#pragma once
// What the chat side uses of memory recall: the memory section of a chat system prompt and the cache
// of stopped requests, whose memories are not extracted.
#include <string>

#include "base/clock.h"
#include "definition/chat_ask_records.h"

namespace kemor::memory::recall {

// With a non-empty text under "key_long_term_memory_prompt" in extra: the prompt, an empty line and
// that text; otherwise the prompt unchanged.
std::string AppendMemoryPromptForChat(const std::string& systemPrompt, const definition::JsonMap& extra);

// Stopped request ids, each kept for its expiry (default five minutes).
inline constexpr base::Duration kStopRequestExpiry = std::chrono::minutes(5);
void StopRequestCacheSet(const std::string& requestId, bool value, base::Duration expiry = kStopRequestExpiry);
// True while the id is kept with the value true.
bool StopRequestCacheGet(const std::string& requestId);

}  // namespace kemor::memory::recall
