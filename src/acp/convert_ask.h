#pragma once
// temporary: replaced by the real package (the protocol agent server). A protocol prompt as the chat
// pipeline's ask: a free-input agent turn of the prompt's first text block with the engine metadata of
// its `_meta`.
#include <vector>

#include "acp-sdk/api/methods.h"
#include "base/result.h"
#include "common/logging/logging.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"

namespace kemor::acp {

// Fails with the protocol error -32602 "requestId is empty" without "ai-coding/request-id", and with
// -32602 when the prompt does not start with a text block.
base::Result<definition::AskParams> ConvertAskParams(const acp_sdk::api::PromptRequest& req,
                                                     const ::kemor::common::logging::Logger& logger,
                                                     const std::vector<definition::WorkspaceFolder>& folders);

}  // namespace kemor::acp
