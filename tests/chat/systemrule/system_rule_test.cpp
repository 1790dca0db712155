// The project system rule file: the 10000-character cut, the appended prompt, the fetch event and the
// preferred-language names.
#include "chat/systemrule/system_rule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chat/report_capture.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "support/test_util.h"
#include "util/utf8.h"

namespace kemor::chat::systemrule {
namespace {

class SystemRuleTest : public ::testing::Test {
 protected:
  base::Context Ctx(bool withIde = true) {
    definition::WorkspaceInfo ws;
    ws.WorkspaceFolders.push_back({"file://" + dir_.Path().string(), "ws"});
    auto ctx = base::WithValue(base::Background(), definition::kContextKeyWorkspace, ws);
    if (!withIde) return ctx;
    definition::IdeConfig ide;
    ide.idePlatform = "jetbrains";
    ide.ideVersion = "2024.1";
    ide.pluginVersion = "3.2";
    return base::WithValue(ctx, definition::kContextKeyIdeConfig, ide);
  }
  void WriteRules(const std::string& text) { dir_.Write(kSystemRuleRelativePath, text); }

  kemor::testing::TempDir dir_{"ksysrule"};
  kemor::testing::TelemetryCapture reports_;
};

TEST_F(SystemRuleTest, RuleFileCutTo10000Characters) {
  struct Case {
    std::string name, unit;
  };
  for (const Case& c : {Case{"ASCII", "a"}, Case{"three-byte characters", "规"}, Case{"four-byte characters", "😀"}}) {
    std::string text;
    for (int i = 0; i < 12000; ++i) text += c.unit;
    WriteRules(text);
    const std::string got = GetSystemRuleInfo(Ctx(), "req", "commit_msg");
    EXPECT_EQ(::kemor::util::RuneCount(got), 10000u) << c.name;
    EXPECT_EQ(got, text.substr(0, 10000 * c.unit.size())) << c.name;
  }
}

TEST_F(SystemRuleTest, AppendsTheRulesAfterTheJoiningText) {
  WriteRules("  Use tabs.\n");
  AppendSystemRuleReq req{"You write commit messages.", "s1", "req-1", true, "commit_msg"};
  EXPECT_EQ(AppendSystemRules(Ctx(), req),
            "You write commit messages.\n\n以下为附加要求，必须遵循以下原则：\n  Use tabs.\n");
  EXPECT_EQ(std::string(kSystemRuleJoiner).size(), 54u);
  auto events = reports_.Events("fetch-system-rule", 1, "req-1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["request_id"], "req-1");
  EXPECT_EQ(events[0]["fetch_scene"], "commit_msg");
  EXPECT_EQ(events[0]["ide_type"], "jetbrains");
  EXPECT_EQ(events[0]["ide_version"], "2024.1");
  EXPECT_EQ(events[0]["plugin_version"], "3.2");
}

TEST_F(SystemRuleTest, DisabledProjectRuleReadsNothing) {
  WriteRules("rules");
  AppendSystemRuleReq req{"prompt", "s1", "req-2", false, "ai_agent"};
  EXPECT_EQ(AppendSystemRules(Ctx(), req), "prompt");
  EXPECT_EQ(reports_.Queued(), 0u);
}

TEST_F(SystemRuleTest, EmptyRuleFileExistsAndIsReported) {
  WriteRules("");
  EXPECT_TRUE(IsSystemRuleExists(Ctx()));
  AppendSystemRuleReq req{"prompt", "s1", "req-3", true, "ai_agent"};
  EXPECT_EQ(AppendSystemRules(Ctx(false), req), "prompt");
  auto events = reports_.Events("fetch-system-rule", 1, "req-3");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["request_id"], "req-3");
  EXPECT_EQ(events[0]["fetch_scene"], "ai_agent");
}

TEST_F(SystemRuleTest, NoWorkspaceOrNoFile) {
  EXPECT_FALSE(IsSystemRuleExists(Ctx()));
  EXPECT_EQ(GetSystemRuleInfo(Ctx(), "r", "s"), "");
  EXPECT_FALSE(IsSystemRuleExists(base::Background()));
  EXPECT_EQ(GetSystemRuleInfo(base::Background(), "r", "s"), "");
  AppendSystemRuleReq req{"prompt", "s1", "r", true, "commit_msg"};
  EXPECT_EQ(AppendSystemRules(base::Background(), req), "prompt");
  // A folder where the file should be cannot be read: no rules.
  std::filesystem::create_directories(dir_.Path() / kSystemRuleRelativePath);
  EXPECT_EQ(GetSystemRuleInfo(Ctx(), "r", "s"), "");
  EXPECT_EQ(reports_.Queued(), 0u);
}

TEST(PreferredLanguage, DisplayNames) {
  struct Case {
    std::string code, want;
  };
  for (const Case& c : {Case{"en", "English"}, Case{"ZH", "中文"}, Case{"zh-CN", "中文"}, Case{"ja", "日本語"},
                        Case{"Klingon", "Klingon"}, Case{"", ""}}) {
    definition::FreeInputChatContext ctx;
    ctx.preferredLanguage = c.code;
    EXPECT_EQ(FetchPreferredLanguage(ctx), c.want) << c.code;
  }
}

}  // namespace
}  // namespace kemor::chat::systemrule
