#include "remoting/sse/agent_request.h"

#include <gtest/gtest.h>

#include "../remote_fixture.h"

namespace kemor::remoting::sse {
namespace {

using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;

class AgentRequestTest : public testing::RemoteFixture {
 protected:
  CommonAgentRequestParams Params(base::Duration timeout = std::chrono::seconds(10)) {
    definition::RemoteChatAsk ask;
    ask.request_id = "r1";
    return CommonAgentRequestParams{"agent_chat_generation", "llm_model_result", RequestBody::ChatAsk(ask), timeout,
                                    "r1", "agent_common", "2"};
  }
};

TEST_F(AgentRequestTest, CollectsTextUsageAndToolCalls) {
  nlohmann::json tc0_a = nlohmann::json::array({{{"index", 0}, {"id", "c0"}, {"type", "function"}, {"function", {{"name", "read"}, {"arguments", ""}}}}});
  nlohmann::json tc1_a = nlohmann::json::array({{{"index", 1}, {"id", "c1"}, {"type", "function"}, {"function", {{"name", "grep"}, {"arguments", "{\"q\""}}}}});
  nlohmann::json tc0_b = nlohmann::json::array({{{"id", "c0"}, {"function", {{"arguments", "{\"path\":\"a\"}"}}}}});
  nlohmann::json tc1_b = nlohmann::json::array({{{"id", "c1"}, {"function", {{"arguments", ":1}"}}}}});
  SseScript s;
  s.Data(FakeRemoteService::Envelope(FakeRemoteService::ChunkBody("Hel", tc0_a)))
      .Data(FakeRemoteService::Envelope(FakeRemoteService::ChunkBody("lo", tc1_a, {{"prompt_tokens", 1}, {"total_tokens", 2}})))
      .Data(FakeRemoteService::Envelope(FakeRemoteService::ChunkBody("", tc0_b)))
      .Data(FakeRemoteService::Envelope(FakeRemoteService::ChunkBody("", tc1_b, {{"prompt_tokens", 5}, {"total_tokens", 9}}, "last")))
      .Data(FakeRemoteService::Envelope("[DONE]"))
      .Data("done", std::string("finish"));
  fake->SetModelStream(s);
  auto [resp, st] = ExecuteStreamedAgentRequestWithModelConfig(base::Background(), Params(), nullptr);
  ASSERT_TRUE(st) << st.error().String();
  EXPECT_FALSE(resp.GetError());
  EXPECT_EQ(resp.Text, "Hello");
  EXPECT_EQ(resp.RequestId, "last");
  EXPECT_EQ(resp.ChatUsage.PromptTokens, 5);
  EXPECT_EQ(resp.ChatUsage.TotalTokens, 9);
  ASSERT_EQ(resp.Tools.size(), 2u);
  EXPECT_EQ(resp.Tools[0].Function.Name, "read");
  EXPECT_EQ(resp.Tools[0].Function.Arguments, "{\"path\":\"a\"}");
  EXPECT_EQ(resp.Tools[1].ID, "c1");
  EXPECT_EQ(resp.Tools[1].Function.Arguments, "{\"q\":1}");
  auto reqs = fake->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("FetchKeys"), "llm_model_result");
  EXPECT_EQ(reqs[0].Query("AgentId"), "agent_common");
  EXPECT_EQ(nlohmann::json::parse(fake->DecodedBody(reqs[0]))["request_id"], "r1");
}

TEST_F(AgentRequestTest, FailuresAreReportedAtOnceWithPartialText) {
  struct Case {
    const char* name;
    SseScript script;
    std::string err_prefix;
  };
  std::vector<Case> cases;
  {
    SseScript s;
    s.Data(FakeRemoteService::Envelope(FakeRemoteService::ChunkBody("part"))).Data("x", std::string("error"));
    cases.push_back({"error event", s, "execute agent request error. agentId: agent_common"});
  }
  {
    SseScript s;
    s.Data(FakeRemoteService::Envelope(FakeRemoteService::ChunkBody("part")));
    cases.push_back({"no finish", s, "execute agent request stream ended without finish"});
  }
  {
    SseScript s;
    s.Data(FakeRemoteService::Envelope(FakeRemoteService::ChunkBody("part"))).Close();
    cases.push_back({"dropped", s, "execute agent request stream"});
  }
  {
    SseScript s;
    s.Data(FakeRemoteService::Envelope(FakeRemoteService::ChunkBody("part"))).Data(FakeRemoteService::Envelope("boom", 500));
    cases.push_back({"status 500", s, "execute agent request finished unexpected, agentId: agent_common, reason: boom"});
  }
  {
    SseScript s;
    s.Status(503, "busy");
    cases.push_back({"refused", s, "execute agent request stream failed"});
  }
  for (auto& c : cases) {
    fake->SetModelStream(c.script);
    auto started = std::chrono::steady_clock::now();
    auto [resp, st] = ExecuteStreamedAgentRequestWithModelConfig(base::Background(), Params(std::chrono::seconds(30)), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
    ASSERT_TRUE(resp.GetError().has_value()) << c.name;
    EXPECT_EQ(resp.GetError()->String().rfind(c.err_prefix, 0), 0u) << c.name << ": " << resp.GetError()->String();
    EXPECT_FALSE(st) << c.name;
    if (std::string(c.name) != "refused") {
      EXPECT_EQ(resp.Text, "part") << c.name;
    }
  }
}

TEST_F(AgentRequestTest, SilenceCancelAndShortTimeout) {
  SseScript silent;
  silent.Data(FakeRemoteService::Envelope(FakeRemoteService::ChunkBody("so far"))).Silence(std::chrono::seconds(20));
  fake->SetModelStream(silent);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c();
  });
  auto [resp, st] = ExecuteStreamedAgentRequestWithModelConfig(ctx, Params(std::chrono::seconds(30)), nullptr);
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "execute agent request canceled. agentId: agent_common");
  EXPECT_EQ(resp.GetError()->String(), st.error().String());

  auto [r2, st2] = ExecuteStreamedAgentRequestWithModelConfig(base::Background(), Params(std::chrono::seconds(1)), nullptr);
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().String(), "timeout");
}

TEST(UpdateToolCalls, MergesByIdAndContinuesTheLastCall) {
  using oai::ToolCall;
  std::vector<ToolCall> got;
  auto p = [](ToolCall t) { return std::make_shared<ToolCall>(std::move(t)); };
  sse::updateToolCalls(got, {p({"a", "function", {"f", "{"}, ""}), p({"b", "function", {"g", "["}, ""})});
  sse::updateToolCalls(got, {p({"", "", {"", "]"}, ""})});     // no id: the last call
  sse::updateToolCalls(got, {p({"a", "", {"", "}"}, ""})});    // a known id: that call
  sse::updateToolCalls(got, {});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Function.Name, "f");
  EXPECT_EQ(got[0].Function.Arguments, "{}");
  EXPECT_EQ(got[1].Function.Arguments, "[]");
}

}  // namespace
}  // namespace kemor::remoting::sse
