#pragma once
// Writing an agent's transcript message into the chat database as one chat_message row.
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "base/result.h"

namespace kemor::memory::stm {

// Inserts a row for `message` under the session and request. A tool message's "keyToolCallRequest" extra
// becomes the row's tool result and is cleared from the message; an assistant message's usage becomes its
// token info; the first of `extras` becomes the row's extra JSON.
base::Status AddMessageHistory(const std::string& sessionId, const std::string& requestId,
                               ::kemor::agent_graph::definition::Message& message,
                               const std::vector<::kemor::agent_graph::definition::JsonMap>& extras = {});

}  // namespace kemor::memory::stm
