#include "chat/agents/tool/mcp/names.h"

#include <nlohmann/json.hpp>

namespace kemor::chat::agents::tool::mcp {

namespace {

std::string SafeMcpName(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) c = '_';
  }
  return out;
}

}  // namespace

std::string FormatCallMcpToolAsLegacyName(const std::string& arguments) {
  auto j = nlohmann::json::parse(arguments, nullptr, false);
  if (!j.is_object()) return kCallMcpToolName;
  auto server = j.find("server_name");
  auto tool = j.find("tool_name");
  if (server == j.end() || tool == j.end() || !server->is_string() || !tool->is_string()) return kCallMcpToolName;
  const auto s = server->get<std::string>();
  const auto t = tool->get<std::string>();
  if (s.empty() || t.empty()) return kCallMcpToolName;
  return "mcp_" + SafeMcpName(s) + "_" + SafeMcpName(t);
}

base::Result<std::pair<std::string, std::string>> ParseServerAndToolName(const std::string& name) {
  return base::Fail(base::Error("mcp tool not found: " + name));
}

}  // namespace kemor::chat::agents::tool::mcp

#include "agent-graph/tool/invokable.h"
#include "core/errors/errors.h"

namespace kemor::chat::agents::tool::mcp {

namespace {
namespace kit = ::kemor::agent_graph::tool;
class InvokableMCPTool : public kit::InvokableTool {
 public:
  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context&) const override {
    auto i = std::make_shared<kit::ToolInfo>();
    i->Name = kCallMcpToolName;
    return i;
  }
  kit::InvokeResult Invoke(const base::Context&, const std::shared_ptr<kit::ToolInput>& input,
                           const std::vector<kit::Option>&) const override {
    std::string name = input ? FormatCallMcpToolAsLegacyName(input->Arguments) : kCallMcpToolName;
    return kit::InvokeResult{nullptr, core::errors::AsError(core::errors::New(40404, "mcp tool not found: " + name))};
  }
};
}  // namespace

std::shared_ptr<kit::InvokableTool> NewInvokableMCPTool() { return std::make_shared<InvokableMCPTool>(); }

bool isMcpDynamicLoadEnabled() { return false; }
std::string GetMcpAvailableServersPrompt(const std::string&) { return {}; }
std::string buildDynamicLoadPrompt(const std::string&, bool) { return {}; }

}  // namespace kemor::chat::agents::tool::mcp
