// fetch_rules as the tool factory builds it: rules read from the workspace's rules folder, the markup the
// model reads, skipped names, the references of the request, and names that would leave the folder.
#include "chat/agents/tool/projectrule/fetch_rule.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/agents/tool/factory/factory.h"
#include "chat/chains/common/context_keys.h"
#include "memory/meta/references.h"
#include "support/test_util.h"

namespace kemor::chat::agents::tool::projectrule {
namespace {

using Json = nlohmann::json;

class FetchRulesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write(".kemor/rules/style.md", "---\ntrigger: always_on\n---\nUse four spaces.\n");
    tmp_.Write(".kemor/rules/api.mdc", "---\ntrigger: model_decision\ndescription: API naming\n---\nUse nouns.");
    tmp_.Write(".kemor/rules/empty.md", "---\ntrigger: manual\n---\n");
    tmp_.Write(".kemor/rules/team/deep.md", "---\ntrigger: always_on\n---\nnested");
    tmp_.Write("outside.md", "---\ntrigger: always_on\n---\nnot a rule");
    auto factory = factory::NewToolFactory();
    factory::RegisterBuiltinTools(*factory);
    factory::ToolFactoryContext c;
    c.ProjectPath = tmp_.Path().string();
    auto t = factory->CreateTool("fetch_rule", c, nullptr);
    ASSERT_TRUE(t.has_value() && *t) << (t ? "no tool" : t.error().String());
    tool_ = *t;
  }
  base::Context Turn(const std::string& requestId) const {
    definition::AskParams ask;
    ask.requestId = requestId;
    ask.sessionId = "s-1";
    return base::WithValue(base::Background(), chains::common::CtxKeyChatAskParams, ask);
  }
  kit::InvokeResult Fetch(const base::Context& ctx, const Json& names) const {
    auto in = std::make_shared<kit::ToolInput>();
    in->Arguments = Json{{"rule_names", names}, {"explanation", "x"}}.dump();
    return tool_->Invoke(ctx, in);
  }
  kemor::testing::TempDir tmp_{"kfetchrules"};
  std::shared_ptr<kit::InvokableTool> tool_;
};

TEST_F(FetchRulesTool, TwoRulesInOneBlock) {
  auto info = tool_->Info(base::Background());
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)->Name, "fetch_rules");
  EXPECT_TRUE((*info)->ReadOnly);

  auto r = Fetch(Turn("req-two"), {"style", "api"});
  ASSERT_TRUE(r.ok()) << r.Err->String();
  const std::string& text = r.Output->Content;
  EXPECT_TRUE(text.starts_with("<rules>\n")) << text;
  EXPECT_TRUE(text.ends_with("  </rule>\n</rules>")) << text;
  EXPECT_EQ(text.find("<rules>", 1), std::string::npos);  // one block
  EXPECT_NE(text.find("  <rule name=\"style\" description=\"\" >\n\t\t<rule_content>Use four spaces.</rule_content>\n  </rule>\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("  <rule name=\"api\" description=\"API naming\" >\n\t\t<rule_content>Use nouns.</rule_content>\n  </rule>\n"),
            std::string::npos) << text;
  auto resp = std::any_cast<std::shared_ptr<FetchRuleResponse>>(r.Output->RawData);
  ASSERT_EQ(resp->Rules.size(), 2u);
  EXPECT_EQ(resp->Rules.at("api").MetaData.at("trigger"), "model_decision");
  EXPECT_EQ(resp->Rules.at("api").MetaData.at("name"), "api.mdc");
  EXPECT_EQ(resp->WorkspacePath, tmp_.Path().string());

  // Each rule read is a reference of the request, by its path in the workspace.
  auto refs = ::kemor::memory::meta::GetRequestReferences("req-two");
  ASSERT_EQ(refs.RuleCount, 2);
  std::set<std::string> paths;
  for (const auto& ref : refs.RuleList) paths.insert(ref.RelativePath);
  EXPECT_EQ(paths, (std::set<std::string>{".kemor/rules/style.md", ".kemor/rules/api.mdc"}));
}

TEST_F(FetchRulesTool, SkippedNamesAndNamesOutsideTheFolder) {
  struct Case {
    const char* name;
    Json names;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"unknown name", {"nope"}, {}},
      {"empty rule", {"empty"}, {}},
      {"with extension", {"style.md"}, {"style.md"}},
      {"asked twice", {"style", "style"}, {"style"}},
      {"a folder in the name", {"team/deep"}, {}},
      {"a back slash", {"team\\deep"}, {}},
      {"parent segments", {"../../outside", "..", "style"}, {"style"}},
      {"absolute name", {(tmp_.Path() / "outside").string()}, {}},
      {"empty name", {""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Fetch(Turn("req-skip"), c.names);
    ASSERT_TRUE(r.ok()) << r.Err->String();
    auto resp = std::any_cast<std::shared_ptr<FetchRuleResponse>>(r.Output->RawData);
    std::vector<std::string> kept;
    for (const auto& [name, rule] : resp->Rules) kept.push_back(name);
    EXPECT_EQ(kept, c.kept);
    if (c.kept.empty()) EXPECT_EQ(r.Output->Content, "");
    EXPECT_EQ(r.Output->Content.find("not a rule"), std::string::npos);
    EXPECT_EQ(r.Output->Content.find("nested"), std::string::npos);
  }
  (void)::kemor::memory::meta::GetRequestReferences("req-skip");

  // Without the turn's ask the rules are still read; nothing is recorded without a request id.
  auto r = Fetch(base::Background(), {"style"});
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.Output->Content.find("Use four spaces."), std::string::npos);
  EXPECT_EQ(::kemor::memory::meta::GetRequestReferences("").RuleCount, 0);

  auto in = std::make_shared<kit::ToolInput>();
  in->Arguments = "{not json";
  EXPECT_FALSE(tool_->Invoke(base::Background(), in).ok());
}

TEST(FetchRulePaths, RelativePathOrTheGivenOne) {
  EXPECT_EQ(getRelativePath("/w", "/w/.kemor/rules/a.md"), ".kemor/rules/a.md");
  EXPECT_EQ(getRelativePath("", "/w/a.md"), "/w/a.md");
  EXPECT_EQ(getRelativePath("/w", ""), "");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::projectrule
