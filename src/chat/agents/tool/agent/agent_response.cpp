#include "chat/agents/tool/agent/agent_response.h"

#include "util/record_io.h"

namespace kemor::chat::agents::tool::agent {

KEMOR_RECORD_JSON(AgentToolResponse)

}  // namespace kemor::chat::agents::tool::agent
