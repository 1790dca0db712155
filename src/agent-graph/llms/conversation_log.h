#pragma once
// How the model adapters log the conversation they send: the number of messages and the size of their
// JSON at info level, the JSON itself (user code included) at debug level only.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::agent_graph::llms {

// render gives the converted messages as indented JSON; a failure is logged and the call goes on.
void LogConversation(std::string_view adapter, size_t messageCount, const std::function<base::Result<std::string>()>& render);

}  // namespace kemor::agent_graph::llms
