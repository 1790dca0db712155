// create_plan: the checks before the user is asked, the kept name, plan and file path across calls, the
// texts of an approved and a refused call, and the plan-mode texts of the agent loop.
#include "chat/agents/tool/plan/create_plan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "chat/agents/tool/common/confirmable.h"
#include "global/global.h"
#include "support/test_util.h"
#include "util/fake_flags.h"

namespace kemor::chat::agents::tool::plan {
namespace {

using Json = nlohmann::json;

std::shared_ptr<kit::ToolInput> Input(const Json& args, const std::string& specFilePath = "") {
  auto in = std::make_shared<kit::ToolInput>();
  in->Arguments = args.dump();
  if (!specFilePath.empty()) in->Extra["specFilePath"] = specFilePath;
  return in;
}

class CreatePlan : public ::testing::Test {
 protected:
  std::shared_ptr<common::ConfirmableITool> NewTool() {
    auto t = NewCreatePlanTool();
    EXPECT_TRUE(t.has_value());
    return t ? *t : nullptr;
  }
  static std::string PreValidateError(const common::ConfirmableITool& t, const Json& args) {
    auto st = t.PreValidate(base::Background(), Input(args));
    return st ? "" : st.error().String();
  }
  static std::shared_ptr<CreatePlanResponse> Run(const common::ConfirmableITool& t, const Json& args,
                                                 const std::string& path = "") {
    auto r = t.Invoke(base::Background(), Input(args, path));
    EXPECT_TRUE(r.ok()) << (r.Err ? r.Err->String() : "");
    if (!r.Output) return nullptr;
    return std::any_cast<std::shared_ptr<CreatePlanResponse>>(r.Output->RawData);
  }
  std::string WriteFile(const std::string& name, const std::string& content) {
    auto p = tmp_.Path() / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  kemor::testing::TempDir tmp_{"kplan"};
};

TEST_F(CreatePlan, ChecksBeforeTheUserIsAsked) {
  auto t = NewTool();
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"mode", ""}}, "Mode is required. Must be either 'write' or 'notify_update'."},
      {Json::object(), "Mode is required. Must be either 'write' or 'notify_update'."},
      {{{"mode", "write"}, {"name", "n"}, {"overview", "o"}}, "In write mode, the 'plan' field is required."},
      {{{"mode", "write"}, {"name", "n"}, {"plan", "p"}}, "In write mode, the 'overview' field is required."},
      {{{"mode", "write"}, {"overview", "o"}, {"plan", "p"}}, "In write mode, the 'name' field is required on the first call."},
      {{{"mode", "notify_update"}, {"overview", "o"}, {"plan", "p"}}, "In notify_update mode, 'plan' and 'name' must be empty."},
      {{{"mode", "notify_update"}, {"overview", "o"}, {"name", "n"}}, "In notify_update mode, 'plan' and 'name' must be empty."},
      {{{"mode", "notify_update"}}, "In notify_update mode, the 'overview' field is required to describe the updated plan."},
      {{{"mode", "Write"}, {"name", "n"}, {"overview", "o"}, {"plan", "p"}},
       "Invalid mode: Write. Must be either 'write' or 'notify_update'."},
      {{{"mode", "write"}, {"name", "n"}, {"overview", "o"}, {"plan", "p"}}, ""},
      {{{"mode", "notify_update"}, {"overview", "o"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(PreValidateError(*t, c.args), c.error);
  }
  auto broken = std::make_shared<kit::ToolInput>();
  broken->Arguments = "{not json";
  EXPECT_FALSE(t->PreValidate(base::Background(), broken));

  // After a named write, a write without name passes.
  ASSERT_TRUE(Run(*t, {{"mode", "write"}, {"name", "First Name"}, {"overview", "o"}, {"plan", "p"}}));
  EXPECT_EQ(PreValidateError(*t, {{"mode", "write"}, {"overview", "o"}, {"plan", "p2"}}), "");
}

TEST_F(CreatePlan, KeepsTheFirstNameAndFollowsLaterPlansAndPaths) {
  auto t = NewTool();
  // A notification before any write answers with an empty plan and name.
  auto early = Run(*t, {{"mode", "notify_update"}, {"overview", "o0"}});
  ASSERT_TRUE(early);
  EXPECT_EQ(early->Name, "");
  EXPECT_EQ(early->Plan, "");
  EXPECT_EQ(early->Message, "Plan update notification sent.");

  const std::string first = WriteFile("first.md", "# One\n");
  auto r1 = Run(*t, {{"mode", "write"}, {"name", "Alpha Plan"}, {"overview", "o1"}, {"plan", "p1"}}, first);
  ASSERT_TRUE(r1);
  EXPECT_TRUE(r1->Success);
  EXPECT_EQ(r1->Name, "Alpha Plan");
  EXPECT_EQ(r1->Message, "Plan created successfully.");
  EXPECT_EQ(r1->PlanFilePath, first);
  EXPECT_EQ(r1->PlanFileContent, "# One\n");

  const std::string second = WriteFile("second.md", "# Two\n");
  auto r2 = Run(*t, {{"mode", "write"}, {"name", "Beta Plan"}, {"overview", "o2"}, {"plan", "p2"}}, second);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->Name, "Alpha Plan");
  EXPECT_EQ(r2->Plan, "p2");
  EXPECT_EQ(r2->Overview, "o2");
  EXPECT_EQ(r2->PlanFilePath, second);
  EXPECT_EQ(r2->PlanFileContent, "# Two\n");

  // A notification keeps the plan and path of the last write; an unreadable file leaves the content empty.
  std::filesystem::remove(second);
  auto r3 = Run(*t, {{"mode", "notify_update"}, {"overview", "o3"}});
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->Name, "Alpha Plan");
  EXPECT_EQ(r3->Plan, "p2");
  EXPECT_EQ(r3->Overview, "o3");
  EXPECT_EQ(r3->PlanFilePath, second);
  EXPECT_EQ(r3->PlanFileContent, "");
  EXPECT_TRUE(r3->Success);

  auto out = t->Invoke(base::Background(), Input({{"mode", "notify_update"}, {"overview", "o4"}}));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.Output->Content,
            "Plan file saved at:" + second +
                ".User has approved your plan. You can now start implementing the plan as specified, it is attached for "
                "your reference. Do NOT edit the plan file itself.\nYou can use add_task tool to create task list "
                "according to the plan.\n");

  // A new tool starts without a kept name.
  auto fresh = NewTool();
  EXPECT_EQ(PreValidateError(*fresh, {{"mode", "write"}, {"overview", "o"}, {"plan", "p"}}),
            "In write mode, the 'name' field is required on the first call.");
}

TEST_F(CreatePlan, CancelledPromptNamesThePlanFileWhenKnown) {
  auto t = NewTool();
  const Json args = {{"mode", "write"}, {"name", "n"}, {"overview", "o"}, {"plan", "p"}};
  EXPECT_EQ(t->GetCancelledPrompt(base::Background(), Input(args)), "The user did not approve your plan.\n");
  EXPECT_EQ(t->GetCancelledPrompt(base::Background(), Input(args, "/plans/n_12345678.md")),
            "The user did not approve your plan.\nPlan file saved at: /plans/n_12345678.md\nYou can read the plan "
            "contents from this file. To update the plan, use your file editing tools directly on this file.\n");
  auto broken = std::make_shared<kit::ToolInput>();
  broken->Arguments = "{";
  broken->Extra["specFilePath"] = std::string("/plans/x.md");
  EXPECT_EQ(t->GetCancelledPrompt(base::Background(), broken), "The user did not approve your plan.\n");
}

TEST_F(CreatePlan, ApprovedPlanAttachmentCountsLines) {
  struct Case {
    const char* name;
    std::string content;
    std::string body;  // "" when no attachment is expected
    int lines;
  };
  const Case cases[] = {
      {"three lines, no final break", "a\nb\nc", "     1\xe2\x86\x92" "a\n     2\xe2\x86\x92" "b\n     3\xe2\x86\x92" "c\n", 3},
      {"final break adds an empty line", "a\nb\nc\n",
       "     1\xe2\x86\x92" "a\n     2\xe2\x86\x92" "b\n     3\xe2\x86\x92" "c\n     4\xe2\x86\x92\n", 4},
      {"empty file", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("plan.md", c.content);
    if (c.body.empty()) {
      EXPECT_EQ(GetConfirmPrompt(path), "");
      continue;
    }
    EXPECT_EQ(GetConfirmPrompt(path), "<attached_files>\n\n<code_selection path=\"" + path + "\" lines=\"1-" +
                                          std::to_string(c.lines) + "\">\n" + c.body +
                                          "</code_selection>\n\n</attached_files>\n\n");
  }
  EXPECT_EQ(GetConfirmPrompt(""), "");
  EXPECT_EQ(GetConfirmPrompt((tmp_.Path() / "missing.md").string()), "");
}

TEST_F(CreatePlan, PlanModeReminderOffersQuestionsOnlyOutsideThePlugin) {
  kemor::util::testing::FakeFlags flags;
  const std::string saved = global::BuildFormType;
  const std::string questionLine =
      "- To ask clarifying questions about the plan, use the ask_user_question tool to present them to the user.\n\n";
  struct Case {
    const char* form;
    const char* flag;  // nullptr: not set
    bool asks;
  };
  const Case cases[] = {{"ide", nullptr, true}, {"ide", "false", false}, {"plugin", "true", false}, {"plugin", nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + "/" + (c.flag ? c.flag : "unset"));
    global::BuildFormType = c.form;
    flags.stored.clear();
    if (c.flag) flags.stored["client.agent.tool.ask.user.question.enable"] = c.flag;
    const std::string text = GetRejectedToolResultContent("ignored");
    EXPECT_EQ(text.rfind("\n<system_reminder>\nPlan mode is still active. Understand the user's intent:\n", 0), 0u);
    EXPECT_NE(text.find("- If the user wants you to begin executing the plan, go ahead and do so\n"), std::string::npos);
    EXPECT_EQ(text.find(questionLine) != std::string::npos, c.asks);
    EXPECT_TRUE(text.ends_with("Remember: You MUST NOT make any edits (except the plan file) or run any non-readonly "
                               "tools until explicitly instructed.\n</system_reminder>"));
  }
  global::BuildFormType = saved;
}

TEST_F(CreatePlan, ParallelCallsOfOneTurnShareTheKeptValues) {
  auto t = NewTool();
  ASSERT_TRUE(Run(*t, {{"mode", "write"}, {"name", "Kept"}, {"overview", "o"}, {"plan", "p0"}}));
  std::vector<std::thread> calls;
  for (int i = 0; i < 8; ++i) {
    calls.emplace_back([&t, i] {
      const Json args = i % 2 ? Json{{"mode", "notify_update"}, {"overview", "o"}}
                              : Json{{"mode", "write"}, {"name", "Other"}, {"overview", "o"}, {"plan", "p" + std::to_string(i)}};
      auto in = Input(args);
      (void)t->PreValidate(base::Background(), in);
      EXPECT_TRUE(t->Invoke(base::Background(), in).ok());
    });
  }
  for (auto& c : calls) c.join();
  auto last = Run(*t, {{"mode", "notify_update"}, {"overview", "o"}});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Name, "Kept");
  EXPECT_TRUE(last->Plan.size() == 2 && last->Plan[0] == 'p') << last->Plan;
}

}  // namespace
}  // namespace kemor::chat::agents::tool::plan
