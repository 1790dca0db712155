// The rules and tools texts that the project memory refresh receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/transport/handler/rpc/workspace_manager.h"
#include "support/test_util.h"

namespace kemor::core::transport::handler::rpc {
namespace {

namespace fs = std::filesystem;
using Rules = std::vector<std::shared_ptr<WorkspaceRule>>;

class WorkspaceContent : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  static RulesSource Give(Rules rules, std::vector<std::string>* askedTriggers = nullptr) {
    return [rules, askedTriggers](const std::string&, const std::vector<std::string>& triggers) -> base::Result<Rules> {
      if (askedTriggers) *askedTriggers = triggers;
      return rules;
    };
  }
  static std::shared_ptr<WorkspaceRule> Rule(std::string name, std::string desc = "", bool empty = false, bool bad = false) {
    return std::make_shared<WorkspaceRule>(WorkspaceRule{name, "always_on", std::move(desc), "body of " + name, empty, bad});
  }

  kemor::testing::TempDir tmp_{"kwc"};
  fs::path dir_ = tmp_.Path();
};

TEST_F(WorkspaceContent, AgentsFileFirstExistingNameOnly) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"AGENTS.md", "  \n use tabs\n\n"}}, "use tabs"},
      {{{"Agents.MD", "last name"}}, "last name"},
      {{{"agents.md", "lower"}, {"Agents.md", "mixed"}}, "lower"},
      // only white space in the first name found: empty, and the later names are not tried
      {{{"AGENTS.md", " \t\n"}, {"agents.md", "never read"}}, ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, text] : c.files) Write(name, text);
    EXPECT_EQ(readAgentsMDFile(dir_.string()), c.want) << (c.files.empty() ? "" : c.files[0].first);
  }
  // a directory under the first name is a read error: nothing, and no fall-through to later names
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "AGENTS.md");
  Write("agents.md", "never read");
  EXPECT_EQ(readAgentsMDFile(dir_.string()), "");
}

TEST_F(WorkspaceContent, RulesTextAgentsFileAndAtMostFiveEntries) {
  Write("AGENTS.md", "\nalways answer in English\n");
  std::vector<std::string> triggers;
  Rules rules = {Rule("one", "the first"), nullptr, Rule("empty", "", true), Rule("two"), Rule("broken", "", false, true),
                 Rule("three"), Rule("four"), Rule("five"), Rule("six")};
  auto [text, count] = detail::BuildRulesContent(dir_.string(), Give(rules, &triggers));
  EXPECT_EQ(triggers, (std::vector<std::string>{"model_decision", "always_on"}));
  EXPECT_EQ(count, 5);
  const std::string want =
      "- **规则名**: agents.md\n  - **类型**: agents.md\n  - **内容**:\n```\nalways answer in English\n```\n\n"
      "- **规则名**: one\n  - **类型**: always_on\n  - **描述**: the first\n  - **内容**:\n```\nbody of one\n```\n\n"
      "- **规则名**: two\n  - **类型**: always_on\n  - **内容**:\n```\nbody of two\n```\n\n"
      "- **规则名**: three\n  - **类型**: always_on\n  - **内容**:\n```\nbody of three\n```\n\n"
      "- **规则名**: four\n  - **类型**: always_on\n  - **内容**:\n```\nbody of four\n```\n\n";
  EXPECT_EQ(text, want);

  // without AGENTS.md five rules fit
  fs::remove(dir_ / "AGENTS.md");
  auto [text2, count2] = detail::BuildRulesContent(dir_.string(), Give(rules));
  EXPECT_EQ(count2, 5);
  EXPECT_NE(text2.find("- **规则名**: five\n"), std::string::npos);
  EXPECT_EQ(text2.find("six"), std::string::npos);
}

TEST_F(WorkspaceContent, RulesFailureKeepsWhatWasBuilt) {
  Write("agents.md", "be brief");
  auto failing = [](const std::string&, const std::vector<std::string>&) -> base::Result<Rules> {
    return base::Fail("rules folder unreadable");
  };
  auto [text, count] = detail::BuildRulesContent(dir_.string(), failing);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(text, "- **规则名**: agents.md\n  - **类型**: agents.md\n  - **内容**:\n```\nbe brief\n```\n\n");
  fs::remove(dir_ / "agents.md");
  EXPECT_EQ(detail::BuildRulesContent(dir_.string(), failing), (std::pair<std::string, int>{"", 0}));
}

class FixedTool : public standin::MemoryTool {
 public:
  explicit FixedTool(base::Result<standin::ToolInfo> info) : info_(std::move(info)) {}
  base::Result<standin::ToolInfo> Info(const base::Context&) const override { return info_; }

 private:
  base::Result<standin::ToolInfo> info_;
};

detail::ToolMaker Maker(base::Result<standin::ToolInfo> info) {
  return [info](const Json& config) -> base::Result<std::shared_ptr<standin::MemoryTool>> {
    EXPECT_TRUE(config.is_object() && config.empty());
    return std::make_shared<FixedTool>(info);
  };
}

TEST(ToolsContent, ListsToolsThatBuildAndDescribeThemselves) {
  detail::ToolMaker failing = [](const Json&) -> base::Result<std::shared_ptr<standin::MemoryTool>> {
    return base::Fail("no memory store");
  };
  const auto create = Maker(standin::ToolInfo{"create_memory", "Saves a memory."});
  const auto search = Maker(standin::ToolInfo{"search_memory", "Finds memories."});
  const auto noInfo = Maker(base::Fail("no description"));
  struct Case {
    std::vector<detail::ToolMaker> makers;
    std::string want;
    int count;
  } cases[] = {
      {{create, search},
       "- **工具名**: create_memory\n  - **描述**: Saves a memory.\n\n- **工具名**: search_memory\n  - **描述**: Finds memories.\n\n",
       2},
      {{failing, search}, "- **工具名**: search_memory\n  - **描述**: Finds memories.\n\n", 1},
      {{noInfo, failing}, "", 0},
  };
  for (const auto& c : cases) {
    auto [text, count] = detail::BuildToolsContent(c.makers);
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(count, c.count);
  }
}

}  // namespace
}  // namespace kemor::core::transport::handler::rpc
