#pragma once
// The names under which MCP tools are offered to the model: "mcp_<server>_<tool>", or the generic
// "CallMcpTool" whose arguments name the server and the tool.
#include <memory>
#include <string>
#include <utility>

#include "base/result.h"

namespace kemor::chat::agents::tool::mcp {

inline constexpr const char* kCallMcpToolName = "CallMcpTool";

// On-demand loading of MCP tools: no MCP server is connected yet, so it never applies and its prompt
// texts are empty.
bool isMcpDynamicLoadEnabled();
std::string GetMcpAvailableServersPrompt(const std::string& projectPath);
std::string buildDynamicLoadPrompt(const std::string& projectPath, bool onlyListedServers);

// "mcp_" + server + "_" + tool from the "server_name" and "tool_name" of a CallMcpTool call's arguments,
// each with characters other than letters, digits, "_" and "-" made "_"; "CallMcpTool" when the arguments
// do not name both.
std::string FormatCallMcpToolAsLegacyName(const std::string& arguments);

// (server, tool) of an "mcp_" name; an error while no connected server offers the tool.
base::Result<std::pair<std::string, std::string>> ParseServerAndToolName(const std::string& name);

}  // namespace kemor::chat::agents::tool::mcp

namespace kemor::agent_graph::tool {
class InvokableTool;
}
namespace kemor::chat::agents::tool::mcp {
// The tool that serves MCP calls not among a turn's tools; finds the server from the name or the
// arguments. No MCP server is connected in this engine yet, so every call fails with 40404.
std::shared_ptr<::kemor::agent_graph::tool::InvokableTool> NewInvokableMCPTool();
}  // namespace kemor::chat::agents::tool::mcp
