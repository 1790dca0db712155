// Custom sub-agent files: front matter parsing and its validation, the folders read, the merge of user and
// project agents with the built-in names skipped, and the kind each file becomes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "chat/agents/subagent/task/custom_agent_loader.h"
#include "chat/agents/subagent/task/custom_agent_kind.h"
#include "chat/agents/subagent/task/registry.h"
#include "chat/agents/tool/agent/agent_request.h"
#include "definition/chat_ask_records.h"
#include "support/test_util.h"
#include "util/utf8.h"

namespace kemor::chat::agents::subagent::task {
namespace {

using kemor::testing::ScopedEnv;
using kemor::testing::TempDir;
using Strings = std::vector<std::string>;

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<std::string> error;  // substring of the failure
  Strings tools, disallowed, skills, mcp;
  std::string prompt;
};

TEST(CustomAgentParse, Table) {
  const std::vector<ParseCase> cases = {
      {"full file, blank lines before the front matter",
       "\n\n---\nname: reviewer\ndescription: Reviews code\ntools: Read, Grep\ndisallowedTools: Bash\n"
       "skills: a, b\nmcpServers: s1, s2\n---\n\n  Review carefully.\n\n",
       std::nullopt, {"Read", "Grep"}, {"Bash"}, {"a", "b"}, {"s1", "s2"}, "Review carefully."},
      {"tools as a YAML list count as absent; skills and servers as lists are kept",
       "---\nname: r\ndescription: d\ntools:\n  - Read\n  - Grep\nskills:\n  - x\n  - 3\nmcpServers:\n  - ' a , b '\n  - c\n---\nbody",
       std::nullopt, {}, {}, {"x"}, {"a", "b", "c"}, "body"},
      {"empty items of a comma list are dropped", "---\nname: r\ndescription: d\ntools: ' Read ,, Edit ,'\n---\n",
       std::nullopt, {"Read", "Edit"}, {}, {}, {}, ""},
      {"opening line with a trailing blank", "--- \nname: r\ndescription: d\n---\nbody",
       std::string("expected YAML frontmatter starting with '---', got: "), {}, {}, {}, {}, ""},
      {"no front matter", "# Title\nname: r\n", std::string("expected YAML frontmatter starting with '---'"), {}, {}, {},
       {}, ""},
      {"unclosed front matter", "---\nname: r\ndescription: d\n", std::string("YAML frontmatter not properly closed with '---'"),
       {}, {}, {}, {}, ""},
      {"missing name", "---\ndescription: d\n---\n", std::string("missing required field: name"), {}, {}, {}, {}, ""},
      {"name of another form", "---\nname: [a, b]\ndescription: d\n---\n", std::string("missing required field: name"), {},
       {}, {}, {}, ""},
      {"missing description", "---\nname: r\n---\n", std::string("missing required field: description"), {}, {}, {}, {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseCustomAgentConfig(c.text);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().String().find(*c.error), std::string::npos) << got.error().String();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().String();
    EXPECT_EQ(got->Tools, c.tools);
    EXPECT_EQ(got->DisallowedTools, c.disallowed);
    EXPECT_EQ(got->Skills, c.skills);
    EXPECT_EQ(got->MCPServers, c.mcp);
    EXPECT_EQ(got->SystemPrompt, c.prompt);
  }
}

TEST(CustomAgentParse, LongValuesAreCutOnCharacters) {
  // "é" is two bytes: the limits count characters, and no cut splits one.
  std::string name(99, 'n');
  name += "éé";
  std::string desc;
  for (int i = 0; i < 10001; ++i) desc += "é";
  std::string body;  // lines of at most 64 KiB
  for (int i = 0; i < 60001; ++i) body += i % 1000 == 500 ? "\n" : "界";
  auto got = ParseCustomAgentConfig("---\nname: " + name + "\ndescription: " + desc + "\n---\n" + body);
  ASSERT_TRUE(got.has_value()) << got.error().String();
  EXPECT_EQ(got->Name, std::string(99, 'n') + "é");
  EXPECT_EQ(got->Description.size(), 20000u);
  EXPECT_EQ(::kemor::util::RuneCount(got->SystemPrompt), 60000u);
  EXPECT_TRUE(::kemor::util::ValidUtf8(got->SystemPrompt));
}

class CustomAgentFolders : public ::testing::Test {
 protected:
  void SetUp() override { home_.emplace("HOME", tmp_.File("home")); }
  std::string Agent(const std::string& name, const std::string& extra = "") const {
    return "---\nname: " + name + "\ndescription: about " + name + "\n" + extra + "---\nPrompt of " + name + "\n";
  }
  TempDir tmp_{"kcustom"};
  std::optional<ScopedEnv> home_;
};

TEST_F(CustomAgentFolders, ReadsMarkdownFilesInNameOrderAndSkipsBadOnes) {
  tmp_.Write("proj/.kemor/agents/b.md", Agent("second"));
  tmp_.Write("proj/.kemor/agents/Reviewer.MD", Agent("reviewer"));
  tmp_.Write("proj/.kemor/agents/a.md", Agent("first"));
  tmp_.Write("proj/.kemor/agents/broken.md", "no front matter");
  tmp_.Write("proj/.kemor/agents/notes.txt", Agent("text"));
  tmp_.Write("proj/.kemor/agents/more.md/inner.md", Agent("nested"));
  auto got = LoadProjectAgents(tmp_.File("proj"));
  ASSERT_TRUE(got.has_value()) << got.error().String();
  Strings names;
  for (const auto& a : *got) names.push_back(a.Name);
  EXPECT_EQ(names, (Strings{"reviewer", "first", "second"}));  // "Reviewer.MD" sorts before "a.md"

  auto none = LoadProjectAgents(tmp_.File("missing"));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(CustomAgentFolders, RegistersMergedAgentsAndSkipsBuiltinNames) {
  InitSubAgentRegistries();
  tmp_.Write("home/.kemor/agents/r.md", Agent("reviewer", "tools: Read\n"));
  tmp_.Write("home/.kemor/agents/u.md", Agent("user-only"));
  tmp_.Write("proj/.kemor/agents/r.md", Agent("reviewer", "tools: Grep\n"));
  tmp_.Write("proj/.kemor/agents/s.md", Agent("search"));
  tmp_.Write("proj/.kemor/agents/v.md", Agent("VERIFY"));
  const std::string sid = "custom-merge-session";
  auto n = LoadAndRegisterCustomAgents(sid, tmp_.File("proj"));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 2);

  SubAgentSpec kind;
  ASSERT_TRUE(GetSubAgentSpec(sid, "REVIEWER", kind));
  EXPECT_TRUE(kind.IsCustom);
  EXPECT_EQ(kind.Type, "reviewer");
  EXPECT_EQ(kind.Description, "about reviewer");
  ::kemor::chat::agents::tool::agent::AgentToolRequest req;
  definition::AskParams ask;
  auto system = kind.BuildSystemPrompt(base::Background(), req, ask, nullptr);
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(system->Content, "Prompt of reviewer");  // the project's file won
  ASSERT_TRUE(GetSubAgentSpec(sid, "user-only", kind));
  // "search" and "VERIFY" stay the built-in kinds.
  ASSERT_TRUE(GetSubAgentSpec(sid, "search", kind));
  EXPECT_FALSE(kind.IsCustom);
  ASSERT_TRUE(GetSubAgentSpec(sid, "verify", kind));
  EXPECT_FALSE(kind.IsCustom);

  CleanupSessionRegistry(sid);
  EXPECT_FALSE(GetSubAgentSpec(sid, "reviewer", kind));
}

TEST(CustomAgentSpec, BlankBodyGetsTheDefaultPromptAndKindIsAlwaysOffered) {
  CustomAgentConfig cfg;
  cfg.Name = "helper";
  cfg.Description = "d";
  cfg.SystemPrompt = " \n\t ";
  auto kind = BuildCustomAgentSpec(cfg);
  EXPECT_TRUE(kind.IsCustom);
  EXPECT_EQ(kind.TaskId, "common");
  EXPECT_TRUE(kind.Instructions.empty());
  EXPECT_TRUE(kind.Enabled(base::Background(), nullptr));
  ::kemor::chat::agents::tool::agent::AgentToolRequest req;
  definition::AskParams ask;
  auto system = kind.BuildSystemPrompt(base::Background(), req, ask, nullptr);
  ASSERT_TRUE(system.has_value());
  EXPECT_TRUE(system->Content.starts_with("You are a helpful assistant that can interact with a computer to solve tasks."));
  EXPECT_NE(system->Content.find("<IMPORTANT>"), std::string::npos);
}

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
