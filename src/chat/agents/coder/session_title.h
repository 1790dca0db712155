#pragma once
// The title of a chat session, kept in step with the session's chat task.
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kemor::chat::agents::coder {

base::Status SyncSessionTitle(const base::Context& ctx, const std::string& sessionId, const std::string& title,
                              const std::string& chatTask);

}  // namespace kemor::chat::agents::coder
