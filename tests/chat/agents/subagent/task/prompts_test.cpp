// The sub-agents' prompts: the workspace-tree budgets over registered tree doubles, the kind-specific
// system messages and the common user message.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "base/strings.h"
#include "chat/agents/subagent/task/prompts.h"
#include "chat/agents/tool/agent/agent_request.h"
#include "definition/chat_ask_records.h"
#include "extension/rule/rule.h"
#include "prompt/engine.h"
#include "support/test_util.h"
#include "tree/merkle_tree.h"
#include "tree/tree_double.h"

namespace kemor::chat::agents::subagent::task {
namespace {

using ::kemor::tree::testing::TreeDouble;

class SubAgentTrees : public ::kemor::tree::testing::TreeFolders {
 protected:
  SubAgentTrees() { unindexedExtra_ = 500; }
};

TEST_F(SubAgentTrees, OneFolderTakesTheWholeBudget) {
  auto t = Folder("/sa/one", 2, 5, "src\n│   main.go\n");
  EXPECT_EQ(BuildSubAgentWorkspaceTrees(folders_), "[file:///sa/one]\nsrc\n│   main.go");
  EXPECT_EQ(t->Budgets(), std::vector<int>{3000});
  EXPECT_EQ(t->Indent(), "│   ");
}

TEST_F(SubAgentTrees, FoldersShareByWeight) {
  auto a = Folder("/sa/a", 100, 400, "a-tree");  // weight 900
  auto b = Folder("/sa/b", 20, 40, "b-tree");    // weight 100
  EXPECT_EQ(BuildSubAgentWorkspaceTrees(folders_), "[file:///sa/a]\na-tree\n[file:///sa/b]\nb-tree");
  EXPECT_EQ(a->Budgets(), std::vector<int>{2700});
  EXPECT_EQ(b->Budgets(), std::vector<int>{300});
}

TEST_F(SubAgentTrees, FortyFoldersGetTheLeastShare) {
  std::vector<std::shared_ptr<TreeDouble>> trees;
  for (int i = 0; i < 40; ++i) trees.push_back(Folder("/sa/many" + std::to_string(i), 1, 1, "t"));
  BuildSubAgentWorkspaceTrees(folders_);
  for (const auto& t : trees) EXPECT_EQ(t->Budgets(), std::vector<int>{100});
}

TEST_F(SubAgentTrees, EmptyDotAndWeightlessFoldersAreLeftOut) {
  auto dot = Folder("/sa/dot", 3, 3, ".");
  auto none = Folder("/sa/none", 0, 0, "never");
  auto empty = Folder("/sa/empty", 1, 1, "");
  folders_.push_back({"", "no uri"});
  auto kept = Folder("/sa/kept", 1, 1, "kept");
  EXPECT_EQ(BuildSubAgentWorkspaceTrees(folders_), "[file:///sa/kept]\nkept");
  EXPECT_TRUE(none->Budgets().empty());
  EXPECT_EQ(dot->Budgets().size(), 1u);
}

TEST(SubAgentSystemPrompts, KindSpecificTexts) {
  ::kemor::testing::TempDir dir("sap");
  auto ctx = definition::WithWorkspace(base::Background(), definition::NewWorkspaceInfo(dir.Path().string()));
  definition::AskParams sub;
  sub.sessionId = "s";
  sub.requestId = "r";
  tool::agent::AgentToolRequest req;
  req.Role = "frontend-dev";
  auto coding = BuildCodingSystemPrompt(ctx, req, sub, nullptr);
  ASSERT_TRUE(coding);
  EXPECT_EQ(coding->Role, "system");
  EXPECT_NE(coding->Content.find("<web_application_development>"), std::string::npos);
  auto review = BuildCodeReviewSystemPrompt(ctx, req, sub, nullptr);
  ASSERT_TRUE(review);
  EXPECT_EQ(review->Content.find("<web_application_development>"), std::string::npos);
  req.Role = "backend-dev";
  EXPECT_EQ(BuildCodingSystemPrompt(ctx, req, sub, nullptr)->Content.find("<web_application_development>"),
            std::string::npos);
  auto search = BuildSearchAgentSystemPrompt(ctx, req, sub, nullptr);
  EXPECT_NE(search->Content.find("<search_results>"), std::string::npos);
}

TEST(SubAgentSystemPrompts, BrowserToolSection) {
  const std::string none = BrowserUseSystemPromptText({});
  EXPECT_EQ(none.find("Tool Usage Protocols"), std::string::npos);
  EXPECT_EQ(none.find("{{ToolProtocolSection}}"), std::string::npos);
  EXPECT_NE(none.find("using browser tools.\n\n# Safety Guidelines"), std::string::npos);
  const std::string two = BrowserUseSystemPromptText({"navigate", "click"});
  EXPECT_NE(two.find("You have the following tools for interacting with a web browser: navigate, click. The browser"),
            std::string::npos);
}

TEST(SubAgentUserPrompts, QueryAndSearchTask) {
  ::kemor::testing::TempDir dir("sau");
  auto ctx = definition::WithWorkspace(base::Background(), definition::NewWorkspaceInfo(dir.Path().string()));
  definition::AskParams sub;
  sub.sessionId = "s";
  sub.requestId = "r";
  sub.chatContext = {{"text", "Refactor the parser"}};
  tool::agent::AgentToolRequest req;
  req.Description = "Find parser";
  req.Prompt = "Where is the parser built?";
  auto common = BuildVerifyUserPrompt(ctx, req, sub, nullptr);
  ASSERT_TRUE(common);
  EXPECT_EQ(common->Role, "user");
  EXPECT_NE(common->Content.find("Refactor the parser"), std::string::npos);
  definition::AskParams leader;
  leader.requestId = "no-such-request";
  leader.questionText = "How does parsing work?";
  auto search = BuildSearchAgentUserPrompt(ctx, req, sub, &leader);
  ASSERT_TRUE(search);
  EXPECT_NE(search->Content.find("<current_search_task>"), std::string::npos);
  EXPECT_NE(search->Content.find("Find parser"), std::string::npos);
  EXPECT_NE(search->Content.find("Where is the parser built?"), std::string::npos);
  EXPECT_EQ(search->Content.find("Refactor the parser"), std::string::npos);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SubAgentRulesText, WorkspaceRulesAndAgentsFileOrTheAsksRuleContext) {
  ASSERT_TRUE(::kemor::prompt::InitializeRepo());
  ::kemor::testing::TempDir dir("sarules");
  const std::string ws = dir.Path().string();
  auto ctx = base::Background();
  definition::AskParams sub;
  sub.sessionId = "s";
  sub.requestId = "r";
  EXPECT_EQ(loadAndRenderRulesForSubAgent(ctx, sub, ws), "");  // no rules, no agents file: nothing rendered

  dir.Write(".kemor/rules/style.md", "---\ntrigger: always_on\n---\nUse four spaces.");
  dir.Write(".kemor/rules/db.md", "---\ntrigger: model_decision\ndescription: database work\n---\nUse migrations.");
  dir.Write(".kemor/rules/manual.md", "---\ntrigger: manual\n---\nManual only.");
  dir.Write("AGENTS.md", "Run make test.");
  const std::string text = loadAndRenderRulesForSubAgent(ctx, sub, ws);
  EXPECT_TRUE(Has(text, "<always_on_rules")) << text;
  EXPECT_TRUE(Has(text, "Use four spaces."));
  EXPECT_TRUE(Has(text, "<rule name=\"db.md\" description=\"database work\"/>"));
  EXPECT_FALSE(Has(text, "Use migrations."));  // offered by description only
  EXPECT_FALSE(Has(text, "Manual only."));
  EXPECT_FALSE(Has(text, "<user_rules"));
  EXPECT_TRUE(Has(text, "<agents_instructions>"));
  EXPECT_TRUE(Has(text, "Run make test."));
  EXPECT_EQ(text, std::string(base::TrimSpace(text)));
  // without a workspace path nothing is read from the engine's own folder
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  const std::string noWorkspace = loadAndRenderRulesForSubAgent(ctx, sub, "");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(noWorkspace, "");

  // the agents file alone: no rules block
  std::filesystem::remove_all(dir.Path() / ".kemor");
  const std::string agentsOnly = loadAndRenderRulesForSubAgent(ctx, sub, ws);
  EXPECT_FALSE(Has(agentsOnly, "<rules>")) << agentsOnly;
  EXPECT_TRUE(Has(agentsOnly, "Run make test."));

  // a rule context in the ask wins over the workspace: glob-matched rules, then the picked ones
  ::kemor::extension::rule::ProjectRuleContext given;
  auto rule = [](std::string name, std::string body) {
    auto r = std::make_shared<::kemor::prompt::ProjectRule>();
    r->Name = std::move(name);
    r->Content = std::move(body);
    return r;
  };
  given.UserManualSelectedRules = {rule("picked.md", "Picked body")};
  given.GlobMatchedRules = {rule("glob.md", "Glob body")};
  sub.extra["key_project_rule_context"] = ::kemor::extension::rule::RuleContextToJson(given);
  const std::string fromAsk = loadAndRenderRulesForSubAgent(ctx, sub, ws);
  EXPECT_TRUE(Has(fromAsk, "<user_rules")) << fromAsk;
  ASSERT_TRUE(Has(fromAsk, "Glob body") && Has(fromAsk, "Picked body"));
  EXPECT_LT(fromAsk.find("Glob body"), fromAsk.find("Picked body"));
  EXPECT_FALSE(Has(fromAsk, "Run make test."));  // the context's own agents text (none) is used
}

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
