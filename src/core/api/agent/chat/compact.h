#pragma once
// context/compact: how full a chat session's context window is ("query"), and compacting its stored
// conversation on demand ("compact") with the model or by rules, taking over a background summary when
// one is ready or running.
#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/transport/handler/rpc/typed.h"
#include "definition/chat_ask_records.h"

namespace kemor::common::logging {
class Logger;
}

namespace kemor::core::api::agent::chat {

namespace rpc = core::transport::handler::rpc;

// Never a call error: every failure is carried in the result ("409", "408" or "500").
base::Result<definition::ContextCompactResult> ContextCompactHandler(rpc::HandlerContext& hc,
                                                                     definition::ContextCompactParam& p);

// The tokens the request's context uses: the stored summary's continuation message when the latest
// assistant message carries one in use, else that message's prompt plus completion tokens.
base::Result<int64_t> getMessagesTokens(const std::string& requestId);

// Whether the session's newest stored message is at most 300000 ms old (the model compactor then).
bool shouldUseLLMCompactor(const common::logging::Logger& log, const std::string& sessionId);

// Waits, polling every 3 s, for the background compaction that started at startTime (Unix ms) on the
// message; true when its summary is ready, false when it was emptied or the limit since the start passed,
// "context done" when ctx ended first.
base::Result<bool> waitForAsyncCompactCompletion(const base::Context& ctx, const common::logging::Logger& log,
                                                 const std::string& sessionId, const std::string& requestId,
                                                 const std::string& messageId, int64_t timeoutMs, int64_t startTime);

}  // namespace kemor::core::api::agent::chat
