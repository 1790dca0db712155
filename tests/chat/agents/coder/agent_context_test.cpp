// The coding agent's tool list per mode, build form and setting, over a temporary workspace, with named
// doubles for the tools whose packages give none yet.
#include "chat/agents/coder/agent_context.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "agent-graph/tool/invokable.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/tool/codebase/search_tools.h"
#include "chat/agents/tool/file/tool_fixture.h"
#include "chat/agents/tool/skill/skill_tool.h"
#include "chat/agents/tool/web/web_tools.h"
#include "chat/chains/common/context_keys.h"
#include "chat/experts/messaging/inbox.h"
#include "chat/experts/team_storage.h"
#include "config/user_config.h"
#include "core/telemetry/reporter_fixture.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "global/global.h"
#include "remoting/clients.h"
#include "support/test_util.h"
#include "util/fake_flags.h"

namespace kemor::chat::agents::coder {
namespace {

namespace kit = ::kemor::agent_graph::tool;
namespace tl = ::kemor::chat::agents::tool;
using Names = std::vector<std::string>;

std::shared_ptr<kit::InvokableTool> NamedTool(const std::string& name) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = name;
  return kit::NewInvokableTool<kit::JsonMap, kit::JsonMap>(
      info, [](const base::Context&, std::shared_ptr<kit::JsonMap> req) -> kit::Reply<kit::JsonMap> { return req; });
}

class AgentContextTest : public core::telemetry::ReporterTest {
 protected:
  void SetUp() override {
    core::telemetry::ReporterTest::SetUp();
    flags_.stored["client.tool.content.from_ide.rate"] = "0";
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});
    oldForm_ = global::BuildFormType;
    global::BuildFormType = "ide";
    oldUser_ = config::UserConfig();
    user_ = config::NewMemoryUserConfigManager();
    config::SetUserConfig(user_);
    global::SetIndexerFlag(ws_.Root(), true);
    CoderToolConstructors fakes;
    fakes.SearchCodebase = [](const tl::codebase::SearchCodebaseConfig& c) -> ToolMade {
      EXPECT_TRUE(c.EnableFusion);
      EXPECT_TRUE(c.CommitSearcher);
      return NamedTool("search_codebase");
    };
    fakes.SearchSymbol = [](const tl::codebase::SearchCodebaseConfig& c) -> ToolMade {
      EXPECT_FALSE(c.EnableFusion);
      EXPECT_FALSE(c.CommitSearcher);
      return NamedTool("search_symbol");
    };
    fakes.Lsp = [](const tl::codebase::SearchLspConfig&) -> ToolMade { return NamedTool("lsp"); };
    fakes.FetchContent = [](const tl::web::FetchContentConfig& c) -> ToolMade {
      EXPECT_EQ(c.MaxContentLength, 10000);
      return NamedTool("fetch_content");
    };
    fakes.SearchWeb = [](const tl::web::SearchWebConfig&) -> ToolMade { return NamedTool("search_web"); };
    // Like the skills package: no tool when skills are switched off.
    fakes.Skill = [this](const tl::skill::SkillToolConfig& c) -> ToolMade {
      skillPath_ = c.WorkspacePath;
      if (!::kemor::util::Flags().GetBoolConfigWithEnv("skill.tool.enable", "client", true)) {
        return std::shared_ptr<kit::InvokableTool>();
      }
      return NamedTool("Skill");
    };
    SetCoderToolConstructorsForTest(fakes);
  }
  void TearDown() override {
    SetCoderToolConstructorsForTest(std::nullopt);
    config::SetUserConfig(oldUser_);
    global::BuildFormType = oldForm_;
    core::telemetry::ReporterTest::TearDown();
  }

  base::Context TurnCtx(const std::string& folderPath) const {
    definition::WorkspaceInfo info;
    info.WorkspaceFolders.push_back({"file://" + folderPath, "ws"});
    return base::WithValue(ws_.Ctx(), definition::kContextKeyWorkspace, info);
  }

  base::Result<base::Context> Init(const std::string& mode, const definition::AskParams* ask = nullptr,
                                   const std::string& sessionId = "session-1") {
    return InitAgentContext(TurnCtx(ws_.Root()), "", sessionId, "request-1", mode, "/bin/bash", ask);
  }

  static std::shared_ptr<common::AgentContext> AgentOf(const base::Context& ctx) {
    const auto* ac = ctx.Value(common::CtxKeyCoderAgentContext);
    return ac != nullptr ? *ac : nullptr;
  }

  static Names NamesOf(const base::Context& ctx) {
    Names out;
    auto ac = AgentOf(ctx);
    EXPECT_TRUE(ac);
    if (!ac) return out;
    for (const auto& t : ac->Tools) out.push_back((*t->Info(base::Background()))->Name);
    return out;
  }

  tl::testing::Workspace ws_;
  ::kemor::util::testing::FakeFlags flags_;
  kemor::testing::TempDir home_{"coderhome"};
  kemor::testing::ScopedEnv homeEnv_{"HOME", home_.Path().string()};
  std::string oldForm_;
  std::shared_ptr<config::UserConfigManager> oldUser_, user_;
  std::string skillPath_;
};

const Names kAgentIde = {"search_codebase", "list_dir",  "search_file",         "grep_code",         "read_file",
                         "search_replace",  "create_file", "delete_file",       "run_in_terminal",   "get_terminal_output",
                         "get_problems",    "update_memory", "fetch_content",   "search_web",        "fetch_rules",
                         "lsp",             "add_tasks",   "update_tasks",      "search_memory",     "Skill",
                         "edit_file",       "run_preview", "ask_user_question", "switch_mode",       "create_plan"};

Names Without(Names names, const Names& drop) {
  std::erase_if(names, [&](const std::string& n) { return std::find(drop.begin(), drop.end(), n) != drop.end(); });
  return names;
}

TEST_F(AgentContextTest, ToolListByModeFormAndSetting) {
  definition::AskParams planAsk;
  planAsk.extra["key_slash_command"] = definition::Json::array({{{"name", "plan"}}});
  definition::AskParams rawPlanAsk;
  rawPlanAsk.extra["ai-coding/command"] = definition::Json::array({{{"name", "plan"}}});
  definition::AskParams searchAgentAsk;
  searchAgentAsk.extra["modelConfig"] = {{"key", "ultimate"}};

  Names lspOff = Without(kAgentIde, {"lsp"});
  lspOff.insert(lspOff.begin() + 1, "search_symbol");
  Names plugin = Without(lspOff, {"run_preview", "ask_user_question", "switch_mode", "create_plan"});
  Names todo = Without(kAgentIde, {"update_tasks"});
  // The search sub-agent is the one kind enabled there, so the Agent tool follows edit_file.
  Names searchKind = Without(kAgentIde, {"search_codebase"});
  searchKind.insert(std::find(searchKind.begin(), searchKind.end(), "edit_file") + 1, "Agent");
  std::replace(todo.begin(), todo.end(), std::string("add_tasks"), std::string("todo_write"));

  struct Case {
    const char* name;
    std::string mode;
    std::string form;
    std::map<std::string, std::string> flags;
    std::map<std::string, std::string> user;
    const definition::AskParams* ask;
    Names want;
  };
  const std::vector<Case> cases = {
      {"agent in the editor", "agent", "ide", {}, {}, nullptr, kAgentIde},
      {"lsp off", "agent", "ide", {{"coder.agent.lsp.enabled", "false"}}, {}, nullptr, lspOff},
      {"plug-in", "agent", "plugin", {}, {}, nullptr, plugin},
      {"other build", "agent", "", {}, {}, nullptr, Without(kAgentIde, {"run_preview"})},
      {"plan command", "agent", "ide", {}, {}, &planAsk, Without(kAgentIde, {"switch_mode"})},
      {"raw plan command", "agent", "ide", {}, {}, &rawPlanAsk, Without(kAgentIde, {"switch_mode"})},
      {"plan mode off for the agent", "agent", "ide", {}, {{"planModeRunConfig", "disableThisAgent"}}, nullptr,
       Without(kAgentIde, {"switch_mode", "create_plan"})},
      {"plan command overrides the user setting", "agent", "ide", {}, {{"planModeRunConfig", "disableThisAgent"}},
       &planAsk, Without(kAgentIde, {"switch_mode"})},
      {"plan mode off by flag", "agent", "ide", {{"agent.plan.mode.enable", "false"}}, {}, &planAsk,
       Without(kAgentIde, {"switch_mode", "create_plan"})},
      {"no question tool", "agent", "ide", {{"agent.tool.ask.user.question.enable", "false"}}, {}, nullptr,
       Without(kAgentIde, {"ask_user_question"})},
      {"todo_write", "agent", "ide", {{"agent.tool.todo_write.enable", "true"}}, {}, nullptr, todo},
      {"search sub-agent", "agent", "ide", {{"search.agent.enabled", "true"}}, {}, &searchAgentAsk, searchKind},
      {"experts", "experts", "ide", {}, {}, nullptr,
       {"list_dir", "search_file", "grep_code", "read_file", "search_replace", "create_file", "delete_file",
        "run_in_terminal", "get_terminal_output", "get_problems", "update_memory", "fetch_content", "search_web",
        "fetch_rules", "lsp", "TaskCreate", "TaskUpdate", "TaskList", "TaskGet", "search_memory", "Skill", "edit_file",
        "ask_user_question", "switch_mode", "create_plan"}},
      {"chat without tools", "chat", "ide", {}, {{"askModeUseTools", "false"}}, nullptr, {}},
      {"chat with tools, no skills", "chat", "ide", {{"skill.tool.enable", "false"}}, {{"askModeUseTools", "true"}},
       nullptr,
       {"search_codebase", "list_dir", "search_file", "grep_code", "read_file", "fetch_content", "search_web",
        "fetch_rules", "search_memory", "lsp"}},
      {"chat with tools", "chat", "ide", {}, {{"askModeUseTools", "true"}}, nullptr,
       {"search_codebase", "list_dir", "search_file", "grep_code", "read_file", "fetch_content", "search_web",
        "fetch_rules", "search_memory", "Skill", "lsp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flags_.stored.clear();
    flags_.stored["client.tool.content.from_ide.rate"] = "0";
    for (const auto& [k, v] : c.flags) flags_.stored["client." + k] = v;
    ASSERT_TRUE(user_->Update("planModeRunConfig", "askEveryTime"));
    for (const auto& [k, v] : c.user) ASSERT_TRUE(user_->Update(k, v));
    global::BuildFormType = c.form;
    auto ctx = Init(c.mode, c.ask);
    ASSERT_TRUE(ctx) << ctx.error().String();
    EXPECT_EQ(NamesOf(*ctx), c.want);
  }
}

TEST_F(AgentContextTest, TheNonExistingToolsAreLeftOutWithoutTheirDoubles) {
  SetCoderToolConstructorsForTest(std::nullopt);
  auto ctx = Init("agent");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(NamesOf(*ctx), Without(kAgentIde, {"search_codebase", "lsp", "fetch_content", "search_web", "Skill"}));
}

TEST_F(AgentContextTest, ContextCarriesModelSettingsAndSandboxSwitch) {
  auto ctx = Init("agent");
  ASSERT_TRUE(ctx);
  auto ac = AgentOf(*ctx);
  ASSERT_TRUE(ac);
  EXPECT_EQ(ac->LLMConfig.Enable, "tavish-server");
  EXPECT_FALSE(ac->LLMClient);
  EXPECT_FALSE(ac->Gpt5ReasoningTruncateEnable);
  EXPECT_EQ(ac->Gpt5ReasoningKeepFrom, 5);
  const bool* sandbox = ctx->Value(chains::common::CtxKeyTerminalSandboxSwitch);
  ASSERT_NE(sandbox, nullptr);
  EXPECT_TRUE(*sandbox);
  EXPECT_EQ(ctx->Value(experts::messaging::CtxKeyExpertsInboxManager), nullptr);
  EXPECT_EQ(skillPath_, ws_.Root());

  global::BuildFormType = "plugin";
  ctx = Init("agent");
  ASSERT_TRUE(ctx);
  sandbox = ctx->Value(chains::common::CtxKeyTerminalSandboxSwitch);
  ASSERT_NE(sandbox, nullptr);
  EXPECT_FALSE(*sandbox);
}

TEST_F(AgentContextTest, WorkspaceEdgeCases) {
  auto none = InitAgentContext(ws_.Ctx(), "", "s", "r", "agent", "", nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "workspace info not found in context");

  auto empty = InitAgentContext(base::WithValue(ws_.Ctx(), definition::kContextKeyWorkspace, definition::WorkspaceInfo{}),
                                "", "s", "r", "agent", "", nullptr);
  ASSERT_TRUE(empty);
  auto ac = AgentOf(*empty);
  ASSERT_TRUE(ac);
  EXPECT_TRUE(ac->Tools.empty());
  EXPECT_EQ(empty->Value(chains::common::CtxKeyTerminalSandboxSwitch), nullptr);

  // A folder that names a file stands for the folder around it.
  const std::string file = ws_.Write("main.go", "package main\n");
  auto onFile = InitAgentContext(TurnCtx(file), "", "s", "r", "agent", "", nullptr);
  ASSERT_TRUE(onFile);
  EXPECT_EQ(skillPath_, ws_.Root());
  EXPECT_EQ(NamesOf(*onFile), kAgentIde);
}

TEST_F(AgentContextTest, ExpertsWritesTheTeamAndCarriesTheLeaderInbox) {
  auto ctx = Init("experts", nullptr, "sess-x");
  ASSERT_TRUE(ctx);
  auto storage = experts::NewTeamStorage("sess-x");
  EXPECT_TRUE(storage.SessionPath().starts_with(home_.Path().string()));
  auto meta = storage.GetTeamMetadata();
  ASSERT_TRUE(meta) << meta.error().String();
  EXPECT_EQ(nlohmann::ordered_json(*meta).dump(),
            R"({"name":"Experts Team","description":"Multi-agent experts session","version":"v1","sessionId":"sess-x",)"
            R"("members":[{"teamId":"leader","name":"Leader","model":"","description":"","role":"leader"}]})");
  const auto* manager = ctx->Value(experts::messaging::CtxKeyExpertsInboxManager);
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(*manager);
  EXPECT_EQ((*manager)->storage.SessionPath(), storage.SessionPath());
  // The inbox reaches the same team folder.
  ASSERT_TRUE((*manager)->inboxStore->Append("leader", {"m1", "user", "hi", "", "2026-12-17T10:00:00Z", false, ""}));
  auto unread = experts::messaging::InboxStore(storage.SessionPath()).HasUnread("leader");
  ASSERT_TRUE(unread);
  EXPECT_TRUE(*unread);

  // A session id that would leave the experts folder gets no team and no inbox; the tools stay.
  auto bad = Init("experts", nullptr, "../sess-y");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Value(experts::messaging::CtxKeyExpertsInboxManager), nullptr);
  EXPECT_FALSE(std::filesystem::exists(home_.Path() / ".kemor" / "cache" / "sess-y"));
  EXPECT_FALSE(NamesOf(*bad).empty());
}

}  // namespace
}  // namespace kemor::chat::agents::coder
