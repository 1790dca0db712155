// Tool names of custom sub-agent files mapped to this engine's tools, the custom tool set built from
// them, and the fixed tool sets of the built-in kinds.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent-graph/tool/invokable.h"
#include "chat/agents/subagent/task/tool_mapping.h"
#include "chat/agents/subagent/task/toolsets.h"
#include "core/experiment/experimental_center.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "remoting/clients.h"
#include "support/test_util.h"

namespace kemor::chat::agents::subagent::task {
namespace {

using V = std::vector<std::string>;

const V kDefaults = {"run_in_terminal", "get_terminal_output", "create_file", "delete_file", "search_replace",
                     "search_file",     "list_dir",            "search_codebase", "search_symbol", "grep_code",
                     "read_file",       "fetch_content",       "search_web",  "get_problems"};

V Without(V v, const V& gone) {
  std::erase_if(v, [&](const std::string& t) { return std::find(gone.begin(), gone.end(), t) != gone.end(); });
  return v;
}

TEST(CustomAgentTools, NamesAndFilters) {
  struct Case {
    const char* name;
    V tools, disallowed, want;
  } cases[] = {
      {"read twice gives read_file once", {"Read", "Read"}, {}, {"read_file"}},
      {"read and grep", {"Read", " Grep "}, {}, {"read_file", "search_codebase", "search_symbol", "lsp", "grep_code"}},
      {"engine names are unknown", {"read_file"}, {}, kDefaults},
      {"no tools", {}, {}, kDefaults},
      {"empty names", {"", "  "}, {}, kDefaults},
      {"bash disallowed", {}, {"Bash"}, Without(kDefaults, {"run_in_terminal", "get_terminal_output"})},
      {"edit less write", {"Edit"}, {"Write"}, {"search_replace", "delete_file", "get_problems"}},
      {"glob less grep", {"Glob", "Grep"}, {"Glob"}, {"search_codebase", "search_symbol", "lsp", "grep_code"}},
      {"lower-case names are unknown", {"read", "bash"}, {}, kDefaults},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelectCustomAgentTools(MapToolNames(c.tools), MapToolNames(c.disallowed)), c.want) << c.name;
  }
  EXPECT_EQ(DefaultCustomAgentTools(), kDefaults);
}

TEST(CustomAgentTools, ToolTypes) {
  EXPECT_EQ(KemorBuiltinTools().size(), 23u);
  EXPECT_EQ(GetToolType("FETCH_RULES"), "fetch_rule");
  EXPECT_EQ(GetToolType("Read_File"), "read_file");
  EXPECT_EQ(GetToolType("Read"), std::nullopt);
  for (const auto& [other, tools] : ClaudeToKemorToolMap()) {
    for (const auto& t : tools) EXPECT_TRUE(GetToolType(t)) << other << " -> " << t;
  }
}

V Names(const base::Context& ctx, const ToolList& tools) {
  V out;
  for (const auto& t : tools) {
    auto info = t->Info(ctx);
    out.push_back(info && *info ? (*info)->Name : "?");
  }
  return out;
}

// Whether got keeps the order of want and holds nothing else.
bool InOrderWithin(const V& got, const V& want) {
  size_t at = 0;
  for (const auto& g : got) {
    while (at < want.size() && want[at] != g) ++at;
    if (at == want.size()) return false;
    ++at;
  }
  return true;
}

class ToolSets : public ::testing::Test {
 protected:
  ToolSets() : dir_("tset") {
    ::kemor::remoting::InitClientsWithConfig(::kemor::remoting::InitClientsConfig{false, false, 300});  // the embedder's
    ctx_ = definition::WithWorkspace(base::Background(), definition::NewWorkspaceInfo(dir_.Path().string()));
    ask_.sessionId = "sub-s";
    ask_.requestId = "sub-r";
    ask_.mode = "agent_sub";
  }
  ::kemor::testing::TempDir dir_;
  base::Context ctx_;
  definition::AskParams ask_;
};

TEST_F(ToolSets, CustomInitializerBuildsTheMappedTools) {
  auto once = NewCustomToolsInitializer(MapToolNames({"Read", "Read"}), {});
  auto tools = once(ctx_, "lead-s", "lead-r", ask_);
  ASSERT_TRUE(tools) << tools.error().String();
  EXPECT_EQ(Names(ctx_, *tools), V{"read_file"});

  auto noBash = NewCustomToolsInitializer({}, MapToolNames({"Bash"}));
  auto rest = noBash(ctx_, "lead-s", "lead-r", ask_);
  ASSERT_TRUE(rest);
  const V names = Names(ctx_, *rest);
  EXPECT_TRUE(InOrderWithin(names, Without(kDefaults, {"run_in_terminal", "get_terminal_output"}))) << names.size();
  EXPECT_NE(std::find(names.begin(), names.end(), "read_file"), names.end());

  auto failed = once(base::Background(), "lead-s", "lead-r", ask_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().String(), "workspace info not found in context");
}

TEST_F(ToolSets, BuiltinKindsInTheirOrder) {
  struct Case {
    const char* name;
    ToolsInitializer init;
    V order;
  } cases[] = {
      {"coding", InitCodingTools,
       {"create_file", "search_replace", "delete_file", "get_problems", "search_codebase", "search_symbol", "list_dir",
        "search_file", "grep_code", "read_file", "run_in_terminal", "get_terminal_output", "fetch_content", "search_web"}},
      {"browser", InitBrowserUseTools,
       {"search_codebase", "search_symbol", "list_dir", "search_file", "grep_code", "read_file", "fetch_content",
        "search_web"}},
      {"verify", InitVerifyTools,
       {"create_file", "search_replace", "delete_file", "read_file", "grep_code", "search_file", "list_dir",
        "run_in_terminal", "get_terminal_output", "get_problems"}},
      {"research", InitResearchTools,
       {"read_file", "list_dir", "search_file", "grep_code", "search_codebase", "search_symbol", "run_in_terminal",
        "get_terminal_output", "fetch_content", "search_web"}},
      {"review", InitCodeReviewTools,
       {"read_file", "grep_code", "search_file", "search_codebase", "list_dir", "run_in_terminal",
        "get_terminal_output", "search_web", "search_symbol"}},
  };
  for (const auto& c : cases) {
    auto tools = c.init(ctx_, "lead-s", "lead-r", ask_);
    ASSERT_TRUE(tools) << c.name << ": " << tools.error().String();
    const V names = Names(ctx_, *tools);
    EXPECT_FALSE(names.empty()) << c.name;
    EXPECT_TRUE(InOrderWithin(names, c.order)) << c.name;
    auto failed = c.init(base::Background(), "lead-s", "lead-r", ask_);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().String(), "workspace info not found in context") << c.name;
  }
}

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
