#pragma once
// Pushes of "session/update" to the client of an agent-protocol session. No session is active until the
// agent-protocol server runs, so every push is skipped with a warning.
#include <string>

#include "acp-sdk/api/types.h"
#include "base/context.h"

namespace kemor::acp {

// Sends update to the session's client; skipped, with the warning "session <id> is not active, skip
// pushing update", when the session is not active.
void PushSessionUpdate(const base::Context& ctx, const std::string& sessionId, const acp_sdk::api::Meta& meta,
                       const acp_sdk::api::UpdateUnion& update);

}  // namespace kemor::acp
