// Consent rules: the order of the tool-name rules, the terminal rule's two branches with the allow, deny
// and danger lists, and command lines whose commands cannot all be listed.
#include "chat/agents/support/confirm_rules.h"

#include <gtest/gtest.h>

#include "agent-graph/definition/message.h"
#include "chat/chains/common/context_keys.h"
#include "chat/tools/commandparser/bashparser/bash_parser.h"
#include "config/user_config.h"
#include "util/fake_flags.h"

namespace kemor::chat::agents::support {
namespace {

namespace kitdef = ::kemor::agent_graph::definition;
using Json = kitdef::Json;

class ConfirmRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ::kemor::chat::tools::commandparser::bashparser::Register();
    store_ = config::NewMemoryUserConfigManager();
    config::SetUserConfig(store_);
  }
  void TearDown() override { config::SetUserConfig(nullptr); }
  void Set(const std::string& key, const std::string& value) { ASSERT_TRUE(store_->Update(key, value)) << key; }
  static base::Context Ctx(const std::string& mode, const std::string& shell = "bash") {
    definition::AskParams a;
    a.mode = mode;
    a.shellType = shell;
    return base::WithValue(base::Background(), chains::common::CtxKeyChatAskParams, a);
  }
  static kitdef::ToolCall Terminal(const std::string& command, bool hasRisk = false) {
    kitdef::ToolCall c;
    c.ID = "t";
    c.Function.Name = "run_in_terminal";
    c.Function.Arguments = Json{{"command", command}, {"has_risk", hasRisk}}.dump();
    return c;
  }
  static kitdef::ToolCall Named(const std::string& name, const std::string& args = "{}") {
    kitdef::ToolCall c;
    c.ID = "n";
    c.Function.Name = name;
    c.Function.Arguments = args;
    return c;
  }
  std::shared_ptr<config::UserConfigManager> store_;
  ::kemor::util::testing::FakeFlags flags_;
};

TEST_F(ConfirmRules, AllowListAskEveryTime) {
  Set("commandAllowList", "git, npm");
  struct Case {
    const char* command;
    bool needs;
  };
  const Case cases[] = {
      {"git status && npm test", false},
      {"git status", false},
      {"git status; ls", true},
      {"git status & rm x", true},
      {"git status\nrm x", true},
      {"git `rm x`", true},
      {"git status $(rm x)", true},
      {"git diff <(rm x)", true},
      {"ls -la", true},
      {"git \"unterminated", true},  // the parser cannot take it apart
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto call = Terminal(c.command);
    EXPECT_EQ(NeedUserConfirm(Ctx("agent"), call), c.needs);
  }
}

TEST_F(ConfirmRules, DefaultsNeedConsentForATerminalCommand) {
  auto call = Terminal("ls -la");
  EXPECT_TRUE(NeedUserConfirm(Ctx("agent"), call));
  EXPECT_EQ(call.Extra.at("potential_risk"), false);
}

TEST_F(ConfirmRules, AutoRunBranch) {
  Set("terminalRunMode", "autoRun");
  struct Case {
    const char* name;
    std::string mode;
    std::string command;
    bool hasRisk;
    bool flagOn;
    bool needs;
    bool risk;
    bool sandbox;
  };
  const Case cases[] = {
      {"denied rm", "agent", "rm -rf build", false, false, true, true, false},
      {"plain git", "agent", "git status", false, false, false, false, false},
      {"danger, agent, flag off", "agent", "kill 1234", false, false, true, true, false},
      {"danger, agent, flag on", "agent", "kill 1234", false, true, false, true, true},
      {"experts skip the deny list", "experts", "rm x", false, false, false, true, true},
      {"substitution is dangerous", "ask", "echo $(whoami)", false, false, true, true, false},
      {"backquotes are denied", "ask", "echo `id`", false, true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flags_.env["client.agent.terminal.danger.auto.sandbox.enable"] = c.flagOn ? "true" : "false";
    auto call = Terminal(c.command, c.hasRisk);
    EXPECT_EQ(NeedUserConfirm(Ctx(c.mode), call), c.needs);
    EXPECT_EQ(call.Extra.at("potential_risk"), c.risk);
    const bool sandbox = call.Extra.contains("extra_parameters") && call.Extra["extra_parameters"]["exec_mode"] == "sandbox";
    EXPECT_EQ(sandbox, c.sandbox);
  }
}

TEST_F(ConfirmRules, ListComparisons) {
  Set("commandDenyList", "RM");
  auto rm = Terminal("rm a");
  EXPECT_TRUE(IsCommandInDenyList(rm, nullptr));
  auto rmdirCall = Terminal("rmdir a");
  Set("commandDenyList", "rm");
  EXPECT_FALSE(IsCommandInDenyList(rmdirCall, nullptr));
  Set("commandAllowList", "LS");
  auto ls = Terminal("ls");
  EXPECT_FALSE(IsCommandInWhiteList(ls, nullptr));  // the fallback compares exactly
  auto parser = getShellParser(Ctx("agent", "/bin/bash"));
  ASSERT_NE(parser, nullptr);
  EXPECT_TRUE(IsCommandInWhiteList(ls, parser.get()));
  EXPECT_EQ(getShellParser(Ctx("agent", "fish")), nullptr);
  kitdef::ToolCall broken = Named("run_in_terminal", "{not json");
  EXPECT_FALSE(IsCommandInWhiteList(broken, parser.get()));
  EXPECT_TRUE(IsCommandInDenyList(broken, parser.get()));
  EXPECT_TRUE(IsCommandInDangerList(broken, parser.get()));
  // A line the parser refuses counts as denied and dangerous, whatever its first word.
  auto unparsable = Terminal("ls \"x");
  EXPECT_TRUE(IsCommandInDenyList(unparsable, parser.get()));
  EXPECT_TRUE(IsCommandInDangerList(unparsable, parser.get()));
  EXPECT_FALSE(IsCommandInDangerList(ls, parser.get()));
}

TEST_F(ConfirmRules, ToolNameRules) {
  struct Case {
    const char* name;
    std::string tool;
    std::string mode;
    std::pair<std::string, std::string> setting;
    std::string args;
    bool needs;
  };
  const Case cases[] = {
      {"switch_mode autoRun", "switch_mode", "agent", {"planModeRunConfig", "autoRun"}, "{}", false},
      {"switch_mode empty", "switch_mode", "agent", {"planModeRunConfig", ""}, "{}", true},
      {"create_plan in experts", "create_plan", "experts", {}, "{}", true},
      {"ask_user_question in experts", "ask_user_question", "experts", {}, "{}", true},
      {"mcp in experts", "mcp_git_x", "experts", {}, "{}", false},
      {"mcp asks by default", "mcp_git_x", "agent", {}, "{}", true},
      {"mcp auto run", "CallMcpTool", "agent", {"mcpAutoRun", "enable"}, "{}", false},
      {"web tools ask", "search_web", "agent", {"webToolsExecutionMode", "enabledAskEveryTime"}, "{}", true},
      {"web tools auto", "fetch_content", "agent", {"webToolsExecutionMode", "enabledAutoExecute"}, "{}", false},
      {"browser tools", "browser-use_click", "agent", {"browserToolsRunMode", "enabledAskEveryTime"}, "{}", true},
      {"browser sub-agent", "Agent", "agent", {"browserRunMode", "enabledAskEveryTime"}, R"({"subagent_type":"Browser"})", true},
      {"other sub-agent", "Agent", "agent", {"browserRunMode", "enabledAskEveryTime"}, R"({"subagent_type":"Explore"})", false},
      {"other tool", "read_file", "agent", {}, "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setting.first.empty()) Set(c.setting.first, c.setting.second);
    auto call = Named(c.tool, c.args);
    EXPECT_EQ(NeedUserConfirm(Ctx(c.mode), call), c.needs);
  }
}

}  // namespace
}  // namespace kemor::chat::agents::support
