#pragma once
// The tools of the connected MCP servers, as the model sees them.
#include <vector>

#include "agent-graph/llms/llms.h"

namespace kemor::chat::agents::tool::mcp {

// As model tool parameters: none, while no MCP server is connected to the engine.
inline std::vector<::kemor::agent_graph::llms::Tool> ListMcpTools() { return {}; }

}  // namespace kemor::chat::agents::tool::mcp
