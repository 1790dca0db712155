// Telemetry of agent turns: the tool-call event and what it leaves out, the prompt-size event, action
// reports, and the monitor report of a failed chat finish.
#include "chat/agents/support/agent_reports.h"

#include "chat/agents/support/default_chat_handler.h"
#include "chat/agents/support/tool_status.h"
#include "core/telemetry/reporter_fixture.h"
#include "prompt/inputs.h"

namespace kemor::chat::agents::support {
namespace {

namespace kitdef = ::kemor::agent_graph::definition;

class AgentReports : public core::telemetry::ReporterTest {
 protected:
  // The events of one type among those posted.
  static std::vector<nlohmann::json> Of(const std::string& type, const std::vector<nlohmann::json>& events) {
    std::vector<nlohmann::json> out;
    for (auto& e : events) {
      if (e.value("event_type", "") == type) out.push_back(e);
    }
    return out;
  }
};

kitdef::ToolCall EditCall() {
  kitdef::ToolCall c;
  c.ID = "e-1";
  c.Function.Name = "search_replace";
  c.Function.Arguments = R"({"file_path":"/w/a.go"})";
  return c;
}

TEST_F(AgentReports, ToolCallEvent) {
  ToolCallResult notFound;
  notFound.ErrorCode = 40404;
  auto call = EditCall();
  VexumToolCall("sess-12345678", "req-a", nullptr, &notFound, {}, 0, call);
  ToolCallResult r;
  r.Status = "FINISHED";
  r.Content = "partial success, 2 of 3 chunks";
  r.Cost = 12;
  auto grep = std::make_shared<kitdef::Message>();
  grep->Role = "tool";
  grep->Name = "grep_code";
  auto user = std::make_shared<kitdef::Message>();
  user->Role = "user";
  user->Content = "This session is being continued from a previous conversation that ran out of context. The "
                  "conversation is summarized below: ...";
  kitdef::Message assistant;
  assistant.Content = "  edit it \n";
  assistant.Extra["callServerRequestId"] = "csr";
  VexumToolCall("sess-12345678", "req-b", &assistant, &r, {user, grep}, 1, call);
  auto events = Of("agent-tool-call-statistics", Events(1));
  ASSERT_EQ(events.size(), 1u);
  const auto& d = events[0]["event_data"];
  EXPECT_EQ(d["request_id"], "req-b");
  EXPECT_EQ(d["tool_call_result_status"], "PARTIAL_SUCCESS");
  EXPECT_EQ(d["read_before"], "true");
  EXPECT_EQ(d["compact"], "true");
  EXPECT_EQ(d["tool_call_key"], "/w/a.go");
  EXPECT_EQ(d["call_server_request_id"], "csr");
  EXPECT_EQ(d["tool_call_assistant_content_length"], "7");
  EXPECT_EQ(d["tool_call_cost"], "12");

  // read_before looks only at messages up to the position; reading this session's transcript is marked.
  auto first = BuildToolCallEvent("sess-12345678", "r", nullptr, &r, {grep}, 0, call);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at("read_before"), "true");
  auto none = BuildToolCallEvent("sess-12345678", "r", nullptr, &r, {}, 0, call);
  EXPECT_EQ(none->at("read_before"), "false");
  kitdef::ToolCall read;
  read.Function.Name = "read_file";
  read.Function.Arguments = R"({"file_path":"/h/conversation-history/sess-123.txt"})";
  auto own = BuildToolCallEvent("sess-12345678", "r", nullptr, &r, {}, 0, read);
  EXPECT_EQ(own->at("is_transcript_access"), "true");
  read.Function.Arguments = R"({"file_path":"/h/conversation-history/other-12.txt"})";
  EXPECT_FALSE(BuildToolCallEvent("sess-12345678", "r", nullptr, &r, {}, 0, read)->contains("is_transcript_access"));
}

TEST_F(AgentReports, PromptSizesAndActions) {
  prompt::UserPromptsResult p;
  p.UserPromptRules = "rules";  // 5
  p.UserPromptMemoryAndWiki = "<user_memories> m1 </user_memories><project_wiki>wiki</project_wiki>";
  p.UserPromptTaskBase = "éa";  // 2 characters
  VexumUserMultiContent("s", "req-p", &p, "ignored");
  ReportAgentActionState("s", "", "resume", 1, "");  // no request id: nothing
  ReportAgentActionState("s", "req-act", "resume", 7, "why");
  const auto posted = Events(2);
  auto sizes = Of("agent-user-multi-content-statistics", posted);
  ASSERT_EQ(sizes.size(), 1u);
  const auto& d = sizes[0]["event_data"];
  EXPECT_EQ(d["rules_chars"], "5");
  EXPECT_EQ(d["user_memory_chars"], "2");
  EXPECT_EQ(d["project_wiki_chars"], "4");
  EXPECT_EQ(d["query_chars"], "2");
  EXPECT_EQ(d["total_chars"], std::to_string(5 + 2 + p.UserPromptMemoryAndWiki.size()));
  auto actions = Of("agent-action-state", posted);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]["event_data"]["code"], "7");
  EXPECT_EQ(extractTagContent("</a><a>x", "a"), "");
}

TEST_F(AgentReports, FailedFinishGoesToTheMonitorAndACancelDoesNot) {
  DefaultChatHandler h(base::Background(), "assistant", "agent", "req-fin", "sess");
  h.OnCancel();
  h.OnFinish("failed", 500);
  auto events = Events(1);
  size_t finishes = 0;
  for (auto& e : events) {
    if (e["event_data"].value("method", "") != "chat/finish") continue;
    ++finishes;
    EXPECT_EQ(e["rid"], "req-fin");
    EXPECT_EQ(e["event_data"]["error_code"], "500");
  }
  EXPECT_EQ(finishes, 1u);
}

}  // namespace
}  // namespace kemor::chat::agents::support
