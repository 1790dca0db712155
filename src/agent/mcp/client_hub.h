#pragma once
// The MCP client hub of an agent-protocol session: the MCP servers the client declared for the session,
// their tools and calls of them. The session places its hub in the request context.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/definition/tool.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::agent::mcp {

using Json = ::kemor::agent_graph::definition::Json;

// One tool as its server lists it.
struct Tool {
  std::string Name;
  std::string Description;
  Json Properties;                    // the input schema's "properties" (an object, or null)
  std::vector<std::string> Required;  // the input schema's "required"
  bool ReadOnlyHint = false;          // the tool's annotations say it changes nothing
};

// One content item of a call result: "text" (Text), "image" (Data in base64, MimeType), others.
struct Content {
  std::string Type;
  std::string Text;
  std::string Data;
  std::string MimeType;
};

struct CallToolResult {
  std::vector<Content> Items;
  bool IsError = false;
};

class ClientHub {
 public:
  virtual ~ClientHub() = default;
  // Server name to its tools, in the server's order.
  virtual std::map<std::string, std::vector<Tool>> GetTools() const = 0;
  // Calls a tool of a server. Fails with "mcp <server> tool <tool> not found" for a tool the server does
  // not list and "mcp <server> client not found" for a server without a client; else the call's own error.
  virtual base::Result<CallToolResult> InvokeTool(const base::Context& ctx, const std::string& serverName,
                                                  const std::string& toolName, const Json& arguments) = 0;
};

inline const base::ContextKey<std::shared_ptr<ClientHub>> CtxKeyMcpClientHub{"mcp_client_hub"};

base::Context WithMcpClientHub(const base::Context& ctx, std::shared_ptr<ClientHub> hub);
// The session's hub, or null.
std::shared_ptr<ClientHub> GetMcpClientHub(const base::Context& ctx);

}  // namespace kemor::agent::mcp
