#pragma once
// Editor-registered tools: the tools of the MCP servers the client declared for the chat session, reached
// through the session's MCP client hub and offered to agents as ordinary tools named "<server>_<tool>".

#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "agent/mcp/client_hub.h"
#include "base/context.h"

namespace kemor::chat::agents::tool::ide {

namespace kit = ::kemor::agent_graph::tool;

class IdeBuiltinTool : public kit::InvokableTool {
 public:
  IdeBuiltinTool(std::string sessionId, std::string serverName, const ::kemor::agent::mcp::Tool& tool);

  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context& ctx) const override;
  // Calls the tool through the context's hub; fails without a hub, on cancellation (40441), after 600 s
  // (40504), on the hub's error, and with the result's text when the server flags the result as an error.
  kit::InvokeResult Invoke(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input,
                           const std::vector<kit::Option>& opts = {}) const override;

 private:
  std::string sessionId_;
  std::string serverName_;
  std::string toolName_;
  std::shared_ptr<kit::ToolInfo> info_;
};

std::shared_ptr<kit::BaseTool> NewIdeBuiltinTool(const std::string& sessionId, const std::string& serverName,
                                                 const ::kemor::agent::mcp::Tool& tool);

// One tool per tool of the session's MCP servers (servers in name order, only those named in
// filterServerNames unless it is empty); none without a hub in the context.
std::vector<std::shared_ptr<kit::BaseTool>> ListIdeRegisteredTools(const base::Context& ctx, const std::string& sessionId,
                                                                   const std::vector<std::string>& filterServerNames);

}  // namespace kemor::chat::agents::tool::ide
