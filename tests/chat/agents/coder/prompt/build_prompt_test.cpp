// One turn's prompts over the real templates, flags and chat store: patches by mode, what a session's
// first turn tells and later turns leave out, and the system-command road.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/compact_fixture.h"
#include "chat/agents/coder/prompt/build_prompt.h"
#include "chat/agents/support/model_stream.h"
#include "core/errors/errors.h"
#include "core/experiment/experimental_center.h"
#include "definition/records.h"
#include "memory/stm/history.h"
#include "prompt/engine.h"
#include "storage/database/chat_orm.h"
#include "tree/merkle_tree.h"

namespace kemor::chat::agents::coder::prompt {
namespace {

using Json = definition::Json;
namespace kp = ::kemor::prompt;
namespace stm = ::kemor::memory::stm;

// A tree that renders a fixed text.
class FixedTree : public ::kemor::tree::MerkleTree {
 public:
  bool IsTmpTree() const override { return false; }
  base::Status DeleteFiles(const std::vector<std::string>&, bool) override { return base::Ok(); }
  base::Status IndexFiles(const std::vector<std::string>&) override { return base::Ok(); }
  std::vector<std::string> TreeToList() const override { return {}; }
  int64_t GetLeafNodeCount(bool) const override { return 3; }
  int64_t GetNotLeafNodeCount() const override { return 1; }
  std::string GetTree(const ::kemor::tree::RenderOptions&) const override { return "cmd\n│   main.go"; }
};

class BuildPrompt : public coder::testing::ChatDbFixture {
 protected:
  void SetUp() override {
    ::kemor::tree::RegisterWorkspaceMerkleTree("/proj", std::make_shared<FixedTree>());
    definition::WorkspaceInfo ws;
    ws.WorkspaceFolders = {{"file:///proj", "proj"}};
    ctx_ = base::WithValue(base::Background(), definition::kContextKeyWorkspace, ws);
  }
  void TearDown() override {
    ::kemor::tree::RegisterWorkspaceMerkleTree("/proj", nullptr);
    ::kemor::core::experiment::ConfigService().UpdateAll({});
  }
  void StoreSession(const std::string& sessionId) {
    storage::database::ChatSession s;
    s.sessionId = sessionId;
    s.userId = "u1";
    ASSERT_TRUE(storage::database::ChatSessionTemplate()->InsertChatSession(s));
  }
  definition::AskParams Ask(const std::string& session, const std::string& mode, const std::string& text = "fix it") {
    definition::AskParams a;
    a.requestId = "req-" + std::to_string(++asks_);
    a.sessionId = session;
    a.mode = mode;
    a.chatTask = "FREE_INPUT";
    a.chatContext = Json{{"text", text}};
    return a;
  }
  base::Result<BuiltPrompt> Build(definition::AskParams& ask, std::map<std::string, std::any> inputs = {}) {
    state_ = std::make_shared<common::CoderAgentState>();
    state_->Inputs = std::move(inputs);
    return BuildPromptV2(ctx_, ask, *state_);
  }
  // A remote template of the agent store that fails when executed.
  void FailTemplate(const char* key) {
    ASSERT_TRUE(kp::Engine().registerRemoteTemplate(key, "{{.NoSuchField}}", "v-broken"));
  }
  base::Context ctx_ = base::Background();
  std::shared_ptr<common::CoderAgentState> state_;
  int asks_ = 0;
};

TEST_F(BuildPrompt, AgentModeCarriesModelFamilyPatchesOtherModesNone) {
  auto agent = Ask("s-agent", "agent");
  auto built = Build(agent);
  ASSERT_TRUE(built) << built.error().String();
  EXPECT_FALSE(built->SystemPrompt.empty());
  std::vector<std::string> keys;
  for (const auto& [k, v] : built->Patches) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"g51", "g5cx", "ge3", "k4", "o*"}));
  EXPECT_EQ(Json(built->Patches.at("k4")).dump(), R"([{"action":"remove_tool","name":"search_replace"}])");
  for (const char* k : {"g51", "g5cx", "ge3", "o*"}) {
    const auto& items = built->Patches.at(k);
    ASSERT_EQ(items.size(), 1u) << k;
    EXPECT_EQ(items[0].action, "edit_system_prompt") << k;
    EXPECT_FALSE(items[0].content.empty()) << k;
    EXPECT_TRUE(items[0].name.empty()) << k;
  }
  for (const char* mode : {"chat", "experts"}) {
    auto ask = Ask(std::string("s-") + mode, mode);
    auto r = Build(ask);
    ASSERT_TRUE(r) << mode << ": " << r.error().String();
    EXPECT_TRUE(r->Patches.empty()) << mode;
    EXPECT_FALSE(r->SystemPrompt.empty()) << mode;
  }
}

TEST_F(BuildPrompt, AFailingGemini3VariantFailsTheBuildOthersOnlyDropTheirPatch) {
  FailTemplate("coderAgentG51SystemPromptKey");
  FailTemplate("coderAgentOpusSystemPromptKey");
  auto ask = Ask("s-g51", "agent");
  auto built = Build(ask);
  ASSERT_TRUE(built) << built.error().String();
  EXPECT_FALSE(built->Patches.contains("g51"));
  EXPECT_FALSE(built->Patches.contains("o*"));
  EXPECT_TRUE(built->Patches.contains("ge3"));

  FailTemplate("coderAgentGemini3SystemPromptKey");
  auto failing = Ask("s-ge3", "agent");
  auto r = Build(failing);
  ASSERT_FALSE(r);
  auto [unified, ok] = ::kemor::core::errors::IsUnifiedError(r.error());
  ASSERT_TRUE(ok) << r.error().String();
  EXPECT_EQ(unified->Code, 500);
  EXPECT_EQ(unified->Message, "failed to build SystemPrompt patches");
  EXPECT_FALSE(stm::GetConversationInfo("s-ge3")) << "a failed build remembers nothing";

  ::kemor::core::experiment::ConfigService().UpdateAll({{"client.agent.prompt.gemini3.pro", "false"}});
  auto off = Ask("s-ge3-off", "agent");
  auto without = Build(off);
  ASSERT_TRUE(without) << without.error().String();
  EXPECT_FALSE(without->Patches.contains("ge3"));
}

TEST_F(BuildPrompt, ASessionsFirstTurnTellsTheEnvironmentLaterTurnsOnlyWhatChanged) {
  StoreSession("s-two");
  std::map<std::string, std::any> inputs{{"key_long_term_memory_prompt", std::string("The user prefers tabs.")}};
  auto first = Ask("s-two", "agent");
  first.pluginPayloadConfig = definition::PluginPayloadConfig{};
  first.pluginPayloadConfig->currentFilePath = "/proj/cmd/main.go";
  auto one = Build(first, inputs);
  ASSERT_TRUE(one) << one.error().String();
  EXPECT_NE(one->UserPrompts.UserPromptRules.find("<user_info>"), std::string::npos);
  EXPECT_NE(one->UserPrompts.UserPromptRules.find("[/proj]\ncmd\n│   main.go"), std::string::npos)
      << one->UserPrompts.UserPromptRules;
  EXPECT_NE(one->UserPrompts.UserPromptMemoryAndWiki.find("The user prefers tabs."), std::string::npos);
  EXPECT_NE(one->UserPrompts.UserPromptTaskBase.find("/proj/cmd/main.go"), std::string::npos);
  EXPECT_NE(one->UserPrompts.UserPromptTaskBase.find("fix it"), std::string::npos);
  // The turn's inputs are left for the rest of the turn.
  ASSERT_TRUE(state_->Inputs.contains("key_prompt_system_input"));
  auto user = std::any_cast<std::shared_ptr<kp::CoderAgentUserPromptInput>>(state_->Inputs.at("key_prompt_user_input"));
  EXPECT_TRUE(user->FirstConversion);
  EXPECT_EQ(user->WorkspacePath, "\n- /proj\n");
  // The first turn's rules are stored with the session.
  auto stored = service::SessionServiceManager()->GetChatSessionFirstTurnRulesPrompt("s-two");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, one->UserPrompts.UserPromptRules);

  auto second = first;
  second.requestId = "req-second";
  auto two = Build(second, inputs);
  ASSERT_TRUE(two) << two.error().String();
  EXPECT_EQ(two->UserPrompts.UserPromptRules.find("<user_info>"), std::string::npos);
  EXPECT_EQ(two->UserPrompts.UserPromptRules.find("main.go"), std::string::npos);
  EXPECT_EQ(two->UserPrompts.UserPromptMemoryAndWiki.find("The user prefers tabs."), std::string::npos);
  EXPECT_EQ(two->UserPrompts.UserPromptTaskBase.find("/proj/cmd/main.go"), std::string::npos);
  // A changed memory text is told again.
  inputs["key_long_term_memory_prompt"] = std::string("The user prefers spaces.");
  auto third = second;
  auto three = Build(third, inputs);
  ASSERT_TRUE(three);
  EXPECT_NE(three->UserPrompts.UserPromptMemoryAndWiki.find("The user prefers spaces."), std::string::npos);
}

TEST_F(BuildPrompt, AfterTheMapIsEmptiedAStoredSessionIsNotNewAndGetsItsRulesBack) {
  StoreSession("s-back");
  auto first = Ask("s-back", "agent");
  auto one = Build(first);
  ASSERT_TRUE(one) << one.error().String();
  const std::string rules = one->UserPrompts.UserPromptRules;
  coder::testing::Row("s-back", first.requestId, "m1", *coder::testing::Msg("user", "fix it"), 1000);

  for (int i = 0; i < 20; ++i) stm::SetConversationInfo("filler-" + std::to_string(i), {});
  stm::CleanConversationInfoMap();
  ASSERT_FALSE(stm::GetConversationInfo("s-back"));

  auto again = Ask("s-back", "agent");
  auto two = Build(again);
  ASSERT_TRUE(two) << two.error().String();
  EXPECT_EQ(two->UserPrompts.UserPromptRules.find("<user_info>"), std::string::npos);
  auto info = stm::GetConversationInfo("s-back");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ProjectRuleAndUserInfo, rules);
  EXPECT_FALSE(info->FirstConversion);

  // A session without stored messages counts as new again.
  for (int i = 0; i < 20; ++i) stm::SetConversationInfo("filler-" + std::to_string(i), {});
  stm::CleanConversationInfoMap();
  auto fresh = Ask("s-fresh", "agent");
  auto three = Build(fresh);
  ASSERT_TRUE(three);
  EXPECT_NE(three->UserPrompts.UserPromptRules.find("<user_info>"), std::string::npos);
}

TEST_F(BuildPrompt, SystemCommandsAreTheWholeUserPromptWithTheirReminders) {
  auto explain = Ask("s-explain", "chat");
  explain.chatTask = "EXPLAIN_CODE";
  auto one = Build(explain);
  ASSERT_TRUE(one) << one.error().String();
  EXPECT_TRUE(one->UserPrompts.UserPromptTaskBase.ends_with(std::string("\n") + kAskApplyCodeBlockFormatReminderPrompt));
  EXPECT_TRUE(one->UserPrompts.UserPromptRules.empty());
  EXPECT_TRUE(one->UserPrompts.UserPromptMemoryAndWiki.empty());
  EXPECT_TRUE(one->UserPrompts.SkillsPrompt.empty());
  auto second = explain;
  auto two = Build(second);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->UserPrompts.UserPromptTaskBase.find("CODE_EDIT_BLOCK"), std::string::npos);
  EXPECT_FALSE(two->UserPrompts.UserPromptTaskBase.empty());

  struct Case {
    const char* flag;
    bool reminder;
  } cases[] = {{"false", false}, {"true", true}};
  for (const auto& c : cases) {
    ::kemor::core::experiment::ConfigService().UpdateAll({{"client.prompt.include.existingcode.enabled", c.flag}});
    auto agent = Ask(std::string("s-agent-explain-") + c.flag, "agent");
    agent.chatTask = "EXPLAIN_CODE";
    auto r = Build(agent);
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_EQ(r->UserPrompts.UserPromptTaskBase.ends_with(kExistingCodeReminderPrompt), c.reminder) << c.flag;
    EXPECT_EQ(r->UserPrompts.UserPromptTaskBase.find("CODE_EDIT_BLOCK"), std::string::npos);
    EXPECT_FALSE(r->Patches.empty());
  }
}

TEST_F(BuildPrompt, ExpertsLaterTurnsAreRemindedOfTeamTasksAndTheBusinessTagIsNamed) {
  auto business = std::make_shared<definition::BusinessInfo>();
  ctx_ = base::WithValue(ctx_, support::kKeyBusinessContext, support::BusinessCtx{business});
  auto first = Ask("s-experts", "experts", "添加一个登录页面并写测试用例");
  auto one = Build(first);
  ASSERT_TRUE(one) << one.error().String();
  EXPECT_EQ(one->UserPrompts.UserPromptTaskBase.find("TaskCreate"), std::string::npos);
  EXPECT_EQ(business->name, "添加一个登录页面并写");  // ten characters
  auto second = Ask("s-experts", "experts", "short");
  auto two = Build(second);
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->UserPrompts.UserPromptTaskBase.ends_with(
      "<system_reminder>\nDetermine whether new tasks needs to be created to fulfill the user's requirements, and if "
      "so, call the TaskCreate tool\n</system_reminder>"));
  EXPECT_EQ(business->name, "short");
}

TEST_F(BuildPrompt, AWorkspaceWithoutFoldersHasNoPathsAndNoTrees) {
  ctx_ = base::WithValue(base::Background(), definition::kContextKeyWorkspace, definition::WorkspaceInfo{});
  auto ask = Ask("s-empty-ws", "agent");
  auto r = Build(ask);
  ASSERT_TRUE(r) << r.error().String();
  auto user = std::any_cast<std::shared_ptr<kp::CoderAgentUserPromptInput>>(state_->Inputs.at("key_prompt_user_input"));
  EXPECT_EQ(user->WorkspacePath, "");
  EXPECT_EQ(user->ReferenceCatalogItemsString, "");
  EXPECT_EQ(r->UserPrompts.UserPromptRules.find("<project_instructions>"), std::string::npos);
}

}  // namespace
}  // namespace kemor::chat::agents::coder::prompt
