#include "chat/agents/tool/agent/agent_request.h"

#include "util/record_io.h"

namespace kemor::chat::agents::tool::agent {

KEMOR_RECORD_JSON(AgentToolRequest)

}  // namespace kemor::chat::agents::tool::agent
