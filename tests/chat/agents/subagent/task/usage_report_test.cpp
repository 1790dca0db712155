// The sub-agent usage reports: counting model, tool and parallel tool calls and tokens from the stored
// messages, the token information written back, the prompt cut, and the two telemetry events.
#include "chat/agents/subagent/task/usage_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/agents/coder/compact_fixture.h"
#include "chat/report_capture.h"
#include "chat/util/model_config.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::subagent::task {
namespace {

using nlohmann::json;

definition::ChatMessage Msg(const std::string& id, const std::string& role, const std::string& tokenInfo = "") {
  definition::ChatMessage m;
  m.id = id;
  m.role = role;
  m.tokenInfo = tokenInfo;
  return m;
}

TEST(SubAgentUsage, CountsCallsParallelCallsAndTokens) {
  const std::string t1 = R"({"prompt_tokens":10,"completion_tokens":2,"cached_tokens":4,"max_input_tokens":7})";
  const std::string t2 = R"({"prompt_tokens":5,"completion_tokens":1})";
  struct Case {
    const char* name;
    std::vector<definition::ChatMessage> rows;
    int64_t tools, models, parallel, prompt, completion, cached;
    std::vector<std::string> stored;  // ids whose token information was written back
  };
  const Case cases[] = {
      {"assistant tool tool assistant tool",
       {Msg("a1", "assistant", t1), Msg("t1", "tool"), Msg("t2", "tool"), Msg("a2", "assistant", t2), Msg("t3", "tool")},
       3, 2, 1, 15, 3, 4, {"a1", "a2"}},
      {"three tools after one assistant count once",
       {Msg("a1", "assistant", t1), Msg("t1", "tool"), Msg("t2", "tool"), Msg("t3", "tool")}, 3, 1, 1, 10, 2, 4, {"a1"}},
      {"tools without an assistant are never parallel", {Msg("t1", "tool"), Msg("t2", "tool")}, 2, 0, 0, 0, 0, 0, {}},
      {"token information that does not parse still counts a model call",
       {Msg("u", "user"), Msg("a1", "assistant", "not json"), Msg("a2", "assistant", "")}, 0, 2, 0, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> stored;
    auto u = CountSubAgentUsage(c.rows, 4096, [&](const std::string& id, const std::string& info) {
      stored.push_back(id);
      EXPECT_EQ(json::parse(info)["max_input_tokens"], 4096) << c.name;
    });
    EXPECT_EQ(u.ToolCallTimes, c.tools) << c.name;
    EXPECT_EQ(u.ModelCallTimes, c.models) << c.name;
    EXPECT_EQ(u.ParallelToolCallTimes, c.parallel) << c.name;
    EXPECT_EQ(u.PromptTokens, c.prompt) << c.name;
    EXPECT_EQ(u.CompletionTokens, c.completion) << c.name;
    EXPECT_EQ(u.CachedTokens, c.cached) << c.name;
    EXPECT_EQ(stored, c.stored) << c.name;
  }
}

TEST(SubAgentUsage, PromptCutEndsOnACharacter) {
  const std::string p100(100, 'p');
  EXPECT_EQ(CutSubAgentPrompt(p100), p100);
  EXPECT_EQ(CutSubAgentPrompt(p100 + "q"), p100 + "...");
  // 99 bytes and a two-byte character: the cut leaves the character out whole.
  EXPECT_EQ(CutSubAgentPrompt(std::string(99, 'p') + "\xc3\xa9"), std::string(99, 'p') + "...");
  EXPECT_EQ(CutSubAgentPrompt(""), "");
}

class SubAgentReports : public coder::testing::ChatDbFixture {};

TEST_F(SubAgentReports, UsageEventAndStoredTokenInformation) {
  kemor::testing::TelemetryCapture telemetry;
  namespace ag = ::kemor::agent_graph::definition;
  ag::Message assistant, tool;
  assistant.Role = "assistant";
  tool.Role = "tool";
  const std::string info = R"({"prompt_tokens":30,"completion_tokens":3,"cached_tokens":1,"max_input_tokens":99})";
  coder::testing::Row("sub-s", "sub-r", "m1", assistant, 1, "", 0, info);
  coder::testing::Row("sub-s", "sub-r", "m2", tool, 2);
  coder::testing::Row("sub-s", "sub-r", "m3", tool, 3);
  coder::testing::Row("sub-s", "sub-r", "m4", assistant, 4, "", 0, info);

  definition::AskParams ask;
  ask.sessionId = "sub-s";
  ask.requestId = "sub-r";
  ask.mode = "agent_sub";
  reportChatTokenMessage("call-1", "agent_sub_search", "search_task", ask, 1234, 56);
  auto events = telemetry.Events("chat-llm-token-info", 1, "sub-r");
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  const std::pair<const char*, const char*> want[] = {
      {"model", "search_task"},        {"mode", "agent_sub"},           {"session_id", "sub-s"},
      {"prompt_tokens", "60"},         {"completion_tokens", "6"},      {"cached_tokens", "2"},
      {"tool_call_times", "2"},        {"model_call_times", "2"},       {"max_input_tokens", "0"},
      {"parallel_tool_call_times", "1"}, {"parent_tool_call_id", "call-1"}, {"session_type", "agent_sub_search"},
      {"agent_run_time", "1234"},      {"response_content_tokens", "56"},
  };
  for (const auto& [k, v] : want) EXPECT_EQ(e.value(k, "<missing>"), v) << k;
  // A task id other than "common" has no input limit: the stored information gets 0.
  EXPECT_EQ(json::parse(coder::testing::RowById("m1").tokenInfo)["max_input_tokens"], 0);
  EXPECT_EQ(json::parse(coder::testing::RowById("m4").tokenInfo)["prompt_tokens"], 30);
}

TEST_F(SubAgentReports, CommonTaskTakesTheModelOfTheAsk) {
  kemor::testing::TelemetryCapture telemetry;
  ::kemor::chat::util::ModelConfig model;
  model.key = "m-sub";
  model.max_input_tokens = 64000;
  ::kemor::chat::util::SetModelListCache({model});
  namespace ag = ::kemor::agent_graph::definition;
  ag::Message assistant;
  assistant.Role = "assistant";
  coder::testing::Row("sub-s2", "sub-r2", "n1", assistant, 1, "", 0, R"({"prompt_tokens":1})");
  definition::AskParams ask;
  ask.sessionId = "sub-s2";
  ask.requestId = "sub-r2";
  ask.extra["modelConfig"] = definition::Json{{"key", "m-sub"}};
  reportChatTokenMessage("call-2", "agent_sub_coding", "common", ask, 1, 0);
  auto events = telemetry.Events("chat-llm-token-info", 1, "sub-r2");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value("model", ""), "m-sub");
  EXPECT_EQ(events[0].value("max_input_tokens", ""), "64000");
  EXPECT_EQ(json::parse(coder::testing::RowById("n1").tokenInfo)["max_input_tokens"], 64000);
  ::kemor::chat::util::SetModelListCache({});
}

TEST_F(SubAgentReports, StartEventCutsThePrompt) {
  kemor::testing::TelemetryCapture telemetry;
  reportSubAgentStart("call-3", "lead-s", "lead-r", "agent_sub_custom", "sub-s3", "sub-r3", std::string(101, 'x'));
  auto events = telemetry.Events("subagent-start", 1, "sub-r3");
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e.value("parent_tool_call_id", ""), "call-3");
  EXPECT_EQ(e.value("parent_session_id", ""), "lead-s");
  EXPECT_EQ(e.value("parent_request_id", ""), "lead-r");
  EXPECT_EQ(e.value("session_type", ""), "agent_sub_custom");
  EXPECT_EQ(e.value("session_id", ""), "sub-s3");
  EXPECT_EQ(e.value("prompt", ""), std::string(100, 'x') + "...");
}

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
