#pragma once
// prompt/enhance: the user's prompt rewritten by the model before it is asked.
#include "base/result.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/chat_ask_records.h"

namespace kemor::core::api::agent {

namespace rpc = core::transport::handler::rpc;

// Waits for the model; a failed enhancement is a result with isSuccess false, never an error.
base::Result<definition::PromptEnhanceResult> PromptEnhanceHandler(rpc::HandlerContext& hc, definition::AskParams& ask);

void RegisterPromptEnhance();

}  // namespace kemor::core::api::agent
