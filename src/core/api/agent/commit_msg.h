#pragma once
// commitMsg/generate: starts a streamed commit message and answers at once.
#include "base/result.h"
#include "definition/chat_ask_records.h"

namespace kemor::core::transport::handler::rpc {
class HandlerContext;
}  // namespace kemor::core::transport::handler::rpc

namespace kemor::core::api::agent {

// Runs the generation on a copy of the call's context that outlives the call; never fails.
base::Result<definition::CommitMsgGenerateResult> GenerateCommitMsgHandler(
    core::transport::handler::rpc::HandlerContext& hc, definition::CommitMsgGenerateParam& p);

// Registers commitMsg/generate with the per-call monitor.
void RegisterCommitMsgHandler();

}  // namespace kemor::core::api::agent
