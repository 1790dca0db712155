#pragma once
// Request-context keys of the running chat turn that code below the chat pipeline reads.

#include <string>

#include "base/context.h"
#include "definition/chat_ask_records.h"

namespace kemor::definition {

// The ask of the running chat turn, under "key_chat_ask_params".
extern const base::ContextKey<AskParams> kContextKeyChatAskParams;
// The turn's request id, under "key_request_id".
extern const base::ContextKey<std::string> kContextKeyRequestId;

}  // namespace kemor::definition
