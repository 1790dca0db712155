// The helpers agents use around tool calls: display names, the explanation argument, the tool-list size.
#include "chat/agents/support/tool_status.h"

#include <gtest/gtest.h>

#include "agent-graph/definition/tool.h"

namespace kemor::chat::agents::support {
namespace {

TEST(ToolHelpers, DisplayNames) {
  struct Case {
    std::string name;
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {"read_file", "{}", "read_file"},
      {"CallMcpTool", R"({"server_name":"git","tool_name":"log"})", "MCP#mcp#mcp_git_log"},  // no server is known
      {"CallMcpTool", R"({"tool_name":"log"})", "MCP#CallMcpTool"},
      {"mcp_git_log", "", "MCP#mcp#mcp_git_log"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatToolName(c.name, c.args), c.want) << c.name << " " << c.args;
}

TEST(ToolHelpers, ExplanationAndToolsToken) {
  EXPECT_EQ(GetToolExplanation(R"({"explanation":"look at the parser"})"), "look at the parser");
  EXPECT_EQ(GetToolExplanation(
                R"({"explanation":"One sentence explain why this tool is being used, and how it contributes to the goal. More"})"),
            "");
  EXPECT_EQ(GetToolExplanation("{broken"), "");
  auto none = GetToolsToken({});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0);
  ::kemor::agent_graph::definition::ToolInfo t;
  t.Name = "read_file";
  t.Description = "reads";
  auto some = GetToolsToken({t});
  ASSERT_TRUE(some.has_value());
  EXPECT_GT(*some, 0);
}

}  // namespace
}  // namespace kemor::chat::agents::support
