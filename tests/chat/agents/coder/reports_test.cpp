// The coding agent's run reports: consecutive edits of one file, the finish report and the error report.
#include "chat/agents/coder/reports.h"

#include <gtest/gtest.h>

#include "chat/agents/coder/coder_processor.h"

#include "coder_fixture.h"
#include "compact_fixture.h"
#include "core/telemetry/reporter_fixture.h"

namespace kemor::chat::agents::coder {
namespace {

namespace ag = ::kemor::agent_graph::definition;
using testing::Msg;
using testing::ToolMsg;

ag::MessagePtr Edit(const std::string& id, const std::string& file, std::string content = "editing",
                    const std::string& tool = "search_replace") {
  auto m = Msg(ag::kRoleAssistant, std::move(content));
  ag::ToolCall c;
  c.ID = id;
  c.Function.Name = tool;
  c.Function.Arguments = ag::Json{{"file_path", file}}.dump();
  m->ToolCalls.push_back(c);
  return m;
}

const std::string kOk = "edit file by search_replace success\nline changes: +3 added, -1 removed";

TEST(ConsecutiveEdits, TwoEditsOfOneFile) {
  ReportMessages messages{Msg(ag::kRoleUser, "go"), Edit("c1", "/w/a.go"), ToolMsg("c1", "search_replace", kOk),
                          Edit("c2", "/w/a.go", ""), ToolMsg("c2", "search_replace", kOk)};
  auto data = buildConsecutiveEditReport("s", "r", messages[3]->ToolCalls[0], messages, 4);
  ASSERT_TRUE(data);
  auto& d = *data;
  EXPECT_EQ(d["type"], "consecutive");
  EXPECT_EQ(d["tool_call_count"], "2");
  EXPECT_EQ(d["tool_call_error_msg"], "SUCCESS_EMPTY_+3-1,SUCCESS_+3-1,");
  EXPECT_EQ(d["consecutive_count"], "1");
  EXPECT_EQ(d["empty_consecutive_count"], "1");
  EXPECT_EQ(d["empty_content_edit_count"], "1");
  EXPECT_EQ(d["success_edit_count"], "2");
  EXPECT_EQ(d["first_result"], "SUCCESS_+3-1");
  EXPECT_EQ(d["current_result"], "SUCCESS_EMPTY_+3-1");
  EXPECT_EQ(d["tool_call_id"], "c2");
  EXPECT_EQ(d["consecutive_tool_call_id"], "c1");
  EXPECT_EQ(d["content_length"], std::to_string(kOk.size()));
}

TEST(ConsecutiveEdits, NoReportWithoutARun) {
  ReportMessages single{Msg(ag::kRoleUser, "go"), Edit("c1", "/w/a.go"), ToolMsg("c1", "search_replace", kOk)};
  EXPECT_FALSE(buildConsecutiveEditReport("s", "r", single[1]->ToolCalls[0], single, 2));

  ReportMessages files{Msg(ag::kRoleUser, "go"), Edit("c1", "/w/a.go"), ToolMsg("c1", "search_replace", kOk),
                       Edit("c2", "/w/b.go"), ToolMsg("c2", "search_replace", kOk)};
  EXPECT_FALSE(buildConsecutiveEditReport("s", "r", files[3]->ToolCalls[0], files, 4));

  // Five lines of text before the second edit end the run there.
  ReportMessages talk{Msg(ag::kRoleUser, "go"), Edit("c1", "/w/a.go"), ToolMsg("c1", "search_replace", kOk),
                      Edit("c2", "/w/a.go", "1\n2\n3\n4\n5"), ToolMsg("c2", "search_replace", kOk)};
  EXPECT_FALSE(buildConsecutiveEditReport("s", "r", talk[3]->ToolCalls[0], talk, 4));

  ReportMessages read{Msg(ag::kRoleUser, "go"), Edit("c1", "/w/a.go", "x", "read_file"), ToolMsg("c1", "read_file", "x")};
  EXPECT_FALSE(buildConsecutiveEditReport("s", "r", read[1]->ToolCalls[0], read, 2));
}

TEST(ConsecutiveEdits, ResultClasses) {
  struct Case {
    std::string result;
    std::string status;
  } cases[] = {
      {"partial success: 1 of 2", "PARTIAL_SUCCESS"},
      {"ERROR: SHOULD fetch latest content via read_file to prevent invalid string generation", "ERROR_UNMATCH"},
      {"output has reached the token limit. Please explain the issue, then use the tool again and reduce the output "
       "content by half.",
       "ERROR_LONG"},
      {"boom", "ERROR"},
      {"edit file by search_replace success\nline changes: +7 added", "SUCCESS_+7-0"},
  };
  for (const auto& c : cases) {
    ReportMessages m{Msg(ag::kRoleUser, "go"), Edit("c1", "/w/a.go"), ToolMsg("c1", "search_replace", kOk),
                     Edit("c2", "/w/a.go"), ToolMsg("c2", "search_replace", c.result)};
    auto d = buildConsecutiveEditReport("s", "r", m[3]->ToolCalls[0], m, 4);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)["current_result"], c.status) << c.result;
  }
}

class RunReports : public core::telemetry::ReporterTest {};

TEST_F(RunReports, FinishAndErrorReportsCarryTheTurn) {
  auto finish = buildChatFinishReport("s1", "r1", "Error", 500, "boom");
  EXPECT_EQ(finish, (core::telemetry::EventData{{"session_id", "s1"},
                                                {"request_id", "r1"},
                                                {"request_set_id", "r1"},
                                                {"chat_record_id", "r1"},
                                                {"finish_status", "Error"},
                                                {"finish_code", "500"},
                                                {"reason", "boom"}}));
  reportChatFinish("s1", "r1", "Error", 500, "boom");
  ReportError(base::Background(), "s1", "r1", 500, base::Error("boom"), true);
  auto events = Events(2);
  bool sawFinish = false, sawError = false;
  for (const auto& e : events) {
    if (e.value("event_type", "") == "chat-ai-developer-process-finish") {
      sawFinish = true;
      EXPECT_EQ(e["event_data"]["reason"], "boom");
    }
    if (e.value("event_type", "") == "monitor") {
      sawError = true;
      EXPECT_NE(e.dump().find("common-dev-agent-chat-error"), std::string::npos) << e.dump();
      EXPECT_NE(e.dump().find("uncaught"), std::string::npos);
    }
  }
  EXPECT_TRUE(sawFinish);
  EXPECT_TRUE(sawError);
}

TEST_F(RunReports, ToolLimitStopOffersToContinue) {
  auto state = testing::StateOf(testing::Ask("s-lim", "r-lim"));
  state->ManualConfirmErrorCode = 40429;
  state->ToolCallCount = 2;
  agent_graph::graph::Event e;
  e.Type = agent_graph::graph::EventTypeStatusChanged;
  e.PayLoad = agent_graph::graph::StatusChangedPayload{agent_graph::graph::StatusInterruptBefore, "ManualConfirmNode",
                                                       state, std::nullopt};
  CoderAgentProcessor().HandleGraphEvent(base::Background(), e);
  nlohmann::json found;
  for (const auto& ev : Events(1)) {
    if (ev.value("event_type", "") == "agent-action-state") found = ev["event_data"];
  }
  ASSERT_TRUE(found.is_object());
  EXPECT_EQ(found["action"], "show_continue_task");
  EXPECT_EQ(found["code"], "40429");
  EXPECT_EQ(found["reason"], "tool call reach limit 2");
  EXPECT_EQ(found["session_id"], "s-lim");
}

}  // namespace
}  // namespace kemor::chat::agents::coder
