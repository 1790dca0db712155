// The sub-agent registries: case-free lookups, built-in kinds before a session's custom kinds, session
// lifetimes, and the enable checks of the six built-in kinds.
#include <gtest/gtest.h>

#include <cctype>

#include "agent-graph/memory/memory.h"
#include "agent/mcp/client_hub.h"
#include "chat/agents/subagent/task/registry.h"
#include "config/user_config.h"
#include "core/experiment/experimental_center.h"
#include "core/experiment/util_flags.h"
#include "util/flags.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "global/global.h"
#include "support/test_util.h"

namespace kemor::chat::agents::subagent::task {
namespace {

namespace mcp = ::kemor::agent::mcp;

std::string LowerText(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

SubAgentSpec Custom(const std::string& type) {
  SubAgentSpec s;
  s.Type = type;
  s.Name = type;
  s.Description = "custom " + type;
  s.TaskId = "common";
  s.IsCustom = true;
  return s;
}

TEST(SubAgentRegistry, LookupsIgnoreCase) {
  for (const char* t : {"VERIFY", "verify", "Verify", "search", "CODEREVIEW"}) {
    SubAgentSpec s;
    ASSERT_TRUE(builtinRegistry().Get(t, s)) << t;
    EXPECT_EQ(LowerText(s.Type), LowerText(t));
  }
  SubAgentSpec s;
  EXPECT_FALSE(builtinRegistry().Get("reviewer", s));
}

TEST(SubAgentRegistry, BuiltinsComeFirstInRegistrationOrder) {
  const std::string sid = "reg-order";
  RegisterCustomAgent(sid, Custom("reviewer"));
  RegisterCustomAgent(sid, Custom("Alpha"));
  auto combined = GetCombinedRegistry(sid);
  EXPECT_EQ(combined->List(), (std::vector<std::string>{"coding", "browser", "codereview", "verify", "research",
                                                         "search", "reviewer", "alpha"}));
  SubAgentSpec s;
  ASSERT_TRUE(GetSubAgentSpec(sid, "REVIEWER", s));
  EXPECT_TRUE(s.IsCustom);

  // the combined registry is a snapshot
  RegisterCustomAgent(sid, Custom("later"));
  EXPECT_FALSE(combined->Get("later", s));
  EXPECT_TRUE(GetCombinedRegistry(sid)->Get("later", s));

  CleanupSessionRegistry(sid);
  EXPECT_FALSE(GetSubAgentSpec(sid, "reviewer", s));
  EXPECT_EQ(GetCombinedRegistry(sid)->List().size(), 6u);
  CleanupSessionRegistry(sid);
}

TEST(SubAgentRegistry, SessionSpecReplacesBuiltinOfItsKey) {
  const std::string sid = "reg-replace";
  RegisterCustomAgent(sid, Custom("coding"));
  SubAgentSpec s;
  ASSERT_TRUE(GetSubAgentSpec(sid, "Coding", s));
  EXPECT_TRUE(s.IsCustom);
  auto combined = GetCombinedRegistry(sid);
  EXPECT_EQ(combined->List().front(), "coding");
  ASSERT_TRUE(combined->Get("coding", s));
  EXPECT_TRUE(s.IsCustom);
  ASSERT_TRUE(GetSubAgentSpec("other-session", "Coding", s));
  EXPECT_FALSE(s.IsCustom);
  CleanupSessionRegistry(sid);
  CleanupSessionRegistry("other-session");
}

TEST(SubAgentRegistry, EmptySessionSeesOnlyBuiltins) {
  const size_t before = sessionRegistryManager().Size();
  RegisterCustomAgent("", Custom("lost"));
  SubAgentSpec s;
  EXPECT_FALSE(GetSubAgentSpec("", "lost", s));
  EXPECT_TRUE(GetSubAgentSpec("", "search", s));
  EXPECT_EQ(s.TaskId, "search_agent");
  EXPECT_TRUE(s.FinishNodeStatePostHandler);
  EXPECT_TRUE(s.ContentFilterBuilder);
  EXPECT_EQ(sessionRegistryManager().Size(), before);
  // a lookup for an unknown session makes its (empty) registry; the cleanup removes it
  EXPECT_TRUE(GetSubAgentSpec("fresh", "verify", s));
  EXPECT_EQ(sessionRegistryManager().Size(), before + 1);
  CleanupSessionRegistry("fresh");
  EXPECT_EQ(sessionRegistryManager().Size(), before);
}

TEST(SubAgentRegistry, BuiltinFields) {
  auto kinds = BuiltinSubAgentSpecs();
  ASSERT_EQ(kinds.size(), 6u);
  for (const auto& s : kinds) {
    EXPECT_FALSE(s.IsCustom) << s.Type;
    EXPECT_TRUE(s.InitTools && s.BuildSystemPrompt && s.BuildUserPrompt && s.IsEnabled) << s.Type;
    EXPECT_FALSE(s.Description.empty()) << s.Type;
    EXPECT_EQ(s.Instructions.empty(), s.Type == "Coding") << s.Type;
    EXPECT_EQ(s.TaskId, s.Type == "Search" ? "search_agent" : "common") << s.Type;
  }
  EXPECT_EQ(kinds[0].Skills, std::vector<std::string>{"builtin_for_agent_front-design"});
  EXPECT_EQ(kinds[1].Name, "BrowserAgent");
}

TEST(SubAgentRegistry, SearchKindHidesItsAnswerAndReadsTheRanges) {
  SubAgentSpec search;
  ASSERT_TRUE(GetSubAgentSpec("", "Search", search));
  auto filter = search.ContentFilterBuilder(base::Background(), definition::AskParams{});
  std::string shown = filter->Filter(base::Background(), "Found it. <search_re");
  shown += filter->Filter(base::Background(), "sults>{\"retained\":{\"a.txt\":[\"L1-L5\",\"L8-L12\"]}}</search_results>");
  shown += filter->Flush();
  EXPECT_EQ(shown, "Found it. ");

  ::kemor::testing::TempDir dir("regs");
  std::string content;
  for (int i = 1; i <= 14; ++i) content += "row " + std::to_string(i) + "\n";
  dir.Write("a.txt", content);
  auto ctx = definition::WithWorkspace(base::Background(), definition::NewWorkspaceInfo(dir.Path().string()));
  auto state = std::make_shared<::kemor::chat::agents::prebuild::common::SimpleAgentState>();
  state->ShortTermMemory = std::make_shared<::kemor::agent_graph::memory::BaseShortTermMemory>(nullptr);
  auto m = std::make_shared<KitMessage>();
  m->Role = "assistant";
  m->Content = "<search_results>{\"retained\":{\"a.txt\":[\"L1-L5\",\"L8-L12\"]}}</search_results>";
  state->ShortTermMemory->AddMessage(m);
  ASSERT_TRUE(search.FinishNodeStatePostHandler(ctx, state));
  const std::string& summary = state->RuntimeMeta->Summary;
  EXPECT_NE(summary.find("<file_content id=\"" + dir.File("a.txt") + "\" startLine=\"1\" endLine=\"12\">\n     1→row 1\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("    12→row 12\n</file_content>"), std::string::npos) << summary;
}

class HubDouble : public mcp::ClientHub {
 public:
  std::map<std::string, std::vector<mcp::Tool>> tools;
  std::map<std::string, std::vector<mcp::Tool>> GetTools() const override { return tools; }
  base::Result<mcp::CallToolResult> InvokeTool(const base::Context&, const std::string&, const std::string&,
                                               const mcp::Json&) override {
    return mcp::CallToolResult{};
  }
};

class EnableChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = ::kemor::config::NewMemoryUserConfigManager();
    ::kemor::config::SetUserConfig(store_);
    savedForm_ = ::kemor::global::BuildFormType;
    ::kemor::core::experiment::InstallUtilFlagSource();  // the search-agent switch reads util's flags
  }
  void TearDown() override {
    ::kemor::config::SetUserConfig(nullptr);
    ::kemor::core::experiment::ConfigService().UpdateAll({});
    ::kemor::global::BuildFormType = savedForm_;
    ::kemor::util::SetFlagSource(nullptr);
  }
  static std::vector<std::string> Enabled(const base::Context& ctx, const definition::AskParams* ask) {
    std::vector<std::string> out;
    for (const auto& s : GetCombinedRegistry("")->GetEnabledSpecs(ctx, ask)) out.push_back(s.Type);
    return out;
  }
  static base::Context WithBrowserHub() {
    auto hub = std::make_shared<HubDouble>();
    hub->tools["browser-use"] = {mcp::Tool{.Name = "navigate"}};
    return mcp::WithMcpClientHub(base::Background(), hub);
  }
  std::shared_ptr<::kemor::config::UserConfigManager> store_;
  std::string savedForm_;
};

TEST_F(EnableChecks, OfferedKinds) {
  using V = std::vector<std::string>;
  definition::AskParams agent;
  agent.mode = "agent";
  definition::AskParams experts;
  experts.mode = "experts";
  definition::AskParams searchAsk = agent;
  searchAsk.extra["modelConfig"] = {{"key", "ultimate"}};
  definition::AskParams review = agent;
  review.extra["ai-coding/command"] = nlohmann::ordered_json::array({{{"name", "code-review"}}});
  definition::AskParams browser = agent;
  browser.extra["ai-coding/command"] = nlohmann::ordered_json::array({{{"name", "browser"}}});

  struct Case {
    const char* name;
    std::map<std::string, std::string> flags;
    std::string form;
    bool hub;
    const definition::AskParams* ask;
    V want;
  } cases[] = {
      {"defaults offer nothing", {}, "ide", false, &agent, {}},
      {"no ask offers nothing", {}, "ide", true, nullptr, {}},
      {"autorun offers review", {{"client.agent.subagent.code.review.autorun", "true"}}, "ide", false, &agent, {"CodeReview"}},
      {"plugin never reviews", {{"client.agent.subagent.code.review.autorun", "true"}}, "plugin", false, &experts,
       {"Coding", "Verify", "Research"}},
      {"review slash command", {}, "ide", false, &review, {"CodeReview"}},
      {"review flag off", {{"client.agent.subagent.code.review", "false"}}, "ide", false, &review, {}},
      {"experts", {}, "ide", false, &experts, {"Coding", "CodeReview", "Verify", "Research"}},
      {"experts with browser hub", {}, "ide", true, &experts, {"Coding", "Browser", "CodeReview", "Verify", "Research"}},
      {"verify flag off", {{"client.agent.subagent.verify", "false"}}, "ide", false, &experts,
       {"Coding", "CodeReview", "Research"}},
      {"browser setting disabled", {}, "ide", true, &agent, {}},
      {"browser slash command", {}, "ide", true, &browser, {"Browser"}},
      {"browser slash command without hub", {}, "ide", false, &browser, {}},
      {"browser flag off", {{"client.agent.subagent.browser", "false"}}, "ide", true, &experts,
       {"Coding", "CodeReview", "Verify", "Research"}},
      {"search agent", {{"client.search.agent.enabled", "true"}}, "ide", false, &searchAsk, {"Search"}},
      {"search needs its model", {{"client.search.agent.enabled", "true"}}, "ide", false, &agent, {}},
      {"never search in experts", {{"client.search.agent.enabled", "true"}}, "ide", false, &experts,
       {"Coding", "CodeReview", "Verify", "Research"}},
  };
  ASSERT_TRUE(store_->Update("browserRunMode", "disabled"));
  for (const auto& c : cases) {
    ::kemor::core::experiment::ConfigService().UpdateAll(c.flags);
    ::kemor::global::BuildFormType = c.form;
    auto ctx = c.hub ? WithBrowserHub() : base::Background();
    EXPECT_EQ(Enabled(ctx, c.ask), c.want) << c.name;
  }
}

TEST_F(EnableChecks, BrowserAllowedBySettingWithHub) {
  ASSERT_TRUE(store_->Update("browserRunMode", "enabledAskEveryTime"));
  definition::AskParams agent;
  agent.mode = "agent";
  EXPECT_TRUE(BrowserUseAgentEnabled(WithBrowserHub(), &agent));
  auto emptyHub = std::make_shared<HubDouble>();
  emptyHub->tools["other"] = {mcp::Tool{.Name = "x"}};
  EXPECT_FALSE(BrowserUseAgentEnabled(mcp::WithMcpClientHub(base::Background(), emptyHub), &agent));
}

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
