// The Anthropic Messages client against the loopback fake service: headers, bodies, whole answers,
// the event stream (text and tool use), its failures, and the legacy completion call.
#include "agent-graph/llms/anthropic/anthropicclient/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_model_services.h"

namespace kemor::agent_graph::llms::anthropic::anthropicclient {
namespace {

using kemor::testing::FakeAnthropicService;
using nlohmann::json;

class AnthropicClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.Start()); }

  std::shared_ptr<Client> Make(std::vector<Option> opts = {}) {
    auto c = New("k", "", fake_.BaseUrl() + "/", std::move(opts));
    EXPECT_TRUE(c.has_value());
    return *c;
  }

  static MessageRequest UserRequest(const std::string& text) {
    MessageRequest r;
    r.Messages.push_back(ChatMessage{"user", text});
    return r;
  }

  // Streams `events` and collects the streaming calls.
  base::Result<std::shared_ptr<MessageResponsePayload>> Stream(const std::vector<json>& events,
                                                               std::vector<std::string>* calls = nullptr) {
    fake_.ReplyEvents(events);
    MessageRequest r = UserRequest("x");
    r.StreamingFunc = [calls](const base::Context&, std::string_view chunk) {
      if (calls) calls->emplace_back(chunk);
      return base::Ok();
    };
    return Make()->CreateMessage(base::Background(), r);
  }

  FakeAnthropicService fake_;
};

TEST_F(AnthropicClientTest, HeadersOfTheKeyAndTheBearerHost) {
  struct Case {
    std::vector<Option> opts;
    bool bearer;
    std::string beta;
  } cases[] = {
      {{}, false, ""},
      {{WithBearerHost("gateway.example:443")}, false, ""},
      {{WithBearerHost(fake_.HostPort()), WithAnthropicBetaHeader("tools-1")}, true, "tools-1"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(Make(c.opts)->CreateMessage(base::Background(), UserRequest("x")).has_value());
    auto req = fake_.Requests().back();
    EXPECT_EQ(req.path, "/messages");
    EXPECT_EQ(req.Header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    EXPECT_EQ(req.HasHeader("x-api-key"), !c.bearer);
    EXPECT_EQ(req.HasHeader("Authorization"), c.bearer);
    EXPECT_EQ(req.Header(c.bearer ? "Authorization" : "x-api-key"), c.bearer ? "Bearer k" : "k");
    EXPECT_EQ(req.Header("anthropic-beta"), c.beta);
  }
}

TEST_F(AnthropicClientTest, BodyAndWholeAnswer) {
  fake_.ReplyMessage(json::parse(R"([{"type":"text","text":"hi"},{"type":"tool_use","id":"tu1","name":"read","input":{"p":1}}])"),
                     "tool_use", 5, 6);
  MessageRequest r = UserRequest("x");
  r.System = "sys";
  r.Tools = {Tool{"read", "reads", std::make_shared<OJson>(OJson{{"type", "object"}})}};
  auto resp = Make()->CreateMessage(base::Background(), r);
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  EXPECT_EQ(fake_.Requests().back().body,
            R"({"model":"claude-3-5-sonnet-20240620","messages":[{"role":"user","content":"x"}],"system":"sys",)"
            R"("max_tokens":2048,"temperature":0.0,"tools":[{"name":"read","description":"reads","input_schema":{"type":"object"}}]})");
  const auto& a = **resp;
  ASSERT_EQ(a.Content.size(), 2u);
  EXPECT_EQ(dynamic_cast<TextContent&>(*a.Content[0]).Text, "hi");
  auto& u = dynamic_cast<ToolUseContent&>(*a.Content[1]);
  EXPECT_EQ(u.ID, "tu1");
  EXPECT_EQ(u.Input->dump(), R"({"p":1})");
  EXPECT_EQ(a.StopReason, "tool_use");
  EXPECT_EQ(a.Usage.InputTokens, 5);
  EXPECT_EQ(a.Usage.OutputTokens, 6);

  fake_.ReplyMessage(json::parse(R"([{"type":"thinking","thinking":"hm"}])"));
  auto bad = Make()->CreateMessage(base::Background(), r);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().String(), "parse response: unknown content type: thinking\n{\"thinking\":\"hm\",\"type\":\"thinking\"}");
}

TEST_F(AnthropicClientTest, StreamedTextAnswer) {
  std::vector<std::string> calls;
  auto resp = Stream(FakeAnthropicService::TextAnswer({"a", "b"}, 10, 2), &calls);
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  ASSERT_TRUE(*resp);
  const auto& a = **resp;
  ASSERT_EQ(a.Content.size(), 1u);
  EXPECT_EQ(dynamic_cast<TextContent&>(*a.Content[0]).Text, "ab");
  EXPECT_EQ(a.StopReason, "end_turn");
  EXPECT_EQ(a.Usage.InputTokens, 10);
  EXPECT_EQ(a.Usage.OutputTokens, 2);
  EXPECT_EQ(a.ID, "msg_fake");
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fake_.Requests().back().Json()["stream"], true);
}

TEST_F(AnthropicClientTest, StreamedToolUseJoinsItsInputAndStreamsTextOnly) {
  using F = FakeAnthropicService;
  std::vector<std::string> calls;
  auto resp = Stream({F::MessageStart(3), F::TextBlockStart(0), F::TextDelta(0, "let me"), F::BlockStop(0),
                      F::ToolUseBlockStart(1, "tu1", "read"), F::InputJsonDelta(1, ""), F::InputJsonDelta(1, "{\"path\": \"a"),
                      F::InputJsonDelta(1, ".go\"}"), F::BlockStop(1), F::MessageDelta("tool_use", 4), F::MessageStop()},
                     &calls);
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  const auto& a = **resp;
  ASSERT_EQ(a.Content.size(), 2u);
  auto* u = dynamic_cast<ToolUseContent*>(a.Content[1].get());
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->ID, "tu1");
  EXPECT_EQ(u->Name, "read");
  EXPECT_EQ(u->Input->dump(), R"({"path":"a.go"})");
  EXPECT_EQ(calls, std::vector<std::string>{"let me"});
  EXPECT_EQ(a.StopReason, "tool_use");

  // A tool input that never becomes an object fails the stream.
  auto broken = Stream({F::MessageStart(3), F::ToolUseBlockStart(0, "tu1", "read"), F::InputJsonDelta(0, "{\"pa"),
                        F::BlockStop(0), F::MessageStop()});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().String(),
            "failed to process stream event: failed to parse tool input of block 0: not a JSON object");
}

TEST_F(AnthropicClientTest, StreamEdgeCases) {
  using F = FakeAnthropicService;
  // Pings, event-name lines, empty lines and a repeated block start change nothing; "data:" without a blank is read.
  fake_.ReplyStreamBytes("event: message_start\ndata: " + F::MessageStart(1).dump() + "\n\n: comment\n\n" +
                         "data: {\"type\":\"ping\"}\n\ndata:" + F::TextBlockStart(0).dump() + "\n\ndata: " +
                         F::TextBlockStart(0).dump() + "\ndata: " + F::TextDelta(0, "x").dump() + "\ndata: " +
                         F::MessageStop().dump() + "\n");
  auto resp = Make()->CreateMessage(base::Background(), [] {
    MessageRequest r = UserRequest("x");
    r.Stream = true;
    return r;
  }());
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  ASSERT_EQ((*resp)->Content.size(), 1u);
  EXPECT_EQ(dynamic_cast<TextContent&>(*(*resp)->Content[0]).Text, "x");

  struct Case {
    std::vector<json> events;
    std::string want;  // "": no error and no answer
  } cases[] = {
      {{F::MessageStart(1), F::TextBlockStart(0), F::TextBlockStart(1), F::TextDelta(3, "x")},
       "failed to process stream event: content index out of range"},
      {{F::MessageStart(1), json{{"type", "error"}, {"error", {{"type", "overloaded_error"}}}}},
       R"(received error event: {"error":{"type":"overloaded_error"},"type":"error"})"},
      {{F::MessageStart(1), F::TextBlockStart(0), F::TextDelta(0, "partial")}, ""},
      {{json{{"type", 5}}}, "failed to process stream event: invalid event type field type"},
      {{json{{"type", "message_start"}, {"message", {{"id", "m"}}}}}, "failed to process stream event: invalid usage field type"},
      {{F::MessageStart(1), json{{"type", "message_delta"}, {"delta", {{"stop_reason", "x"}}}}},
       "failed to process stream event: invalid usage field type"},
  };
  for (const auto& c : cases) {
    auto r = Stream(c.events);
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().String();
      EXPECT_EQ(*r, nullptr);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().String(), c.want);
    }
  }
}

TEST_F(AnthropicClientTest, StreamingFuncErrorEndsTheCallAndReleasesTheReader) {
  std::vector<json> events = FakeAnthropicService::TextAnswer({"a", "b", "c", "d"});
  fake_.ReplyEvents(events);
  MessageRequest r = UserRequest("x");
  int calls = 0;
  r.StreamingFunc = [&](const base::Context&, std::string_view) -> base::Status {
    return ++calls == 2 ? base::Fail(base::Error("stop here")) : base::Ok();
  };
  auto resp = Make()->CreateMessage(base::Background(), r);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().String(), "failed to process stream event: streaming func returned an error: stop here");
  EXPECT_EQ(calls, 2);
}

TEST_F(AnthropicClientTest, StatusErrors) {
  fake_.ReplyError(400, "max_tokens: too large");
  auto r = Make()->CreateMessage(base::Background(), UserRequest("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().String(), "API returned unexpected status code: 400: max_tokens: too large");
  fake_.Server().Route("POST", "/messages", kemor::testing::HttpReply::Text("bad gateway", 502));
  fake_.Server().Route("POST", "/complete", kemor::testing::HttpReply::Text("bad gateway", 502));
  auto plain = Make()->CreateMessage(base::Background(), UserRequest("x"));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().String(), "API returned unexpected status code: 502");
}

TEST_F(AnthropicClientTest, LegacyCompletion) {
  fake_.ReplyCompletion("done");
  CompletionRequest req;
  req.Prompt = "\n\nHuman: x\n\nAssistant:";
  req.DisableParallelToolUse = true;
  auto c = Make()->CreateCompletion(base::Background(), req);
  ASSERT_TRUE(c.has_value()) << c.error().String();
  EXPECT_EQ(c->Text, "done");
  auto sent = fake_.Requests().back();
  EXPECT_EQ(sent.path, "/complete");
  EXPECT_EQ(sent.body, R"({"model":"claude-3-5-sonnet-20240620","prompt":"\n\nHuman: x\n\nAssistant:","temperature":0.0,"max_tokens_to_sample":2048})");

  // Streams: pieces joined and each handed to the streaming function; no events at all gives an empty text.
  std::vector<std::string> pieces;
  req.StreamingFunc = [&](const base::Context&, std::string_view p) {
    pieces.emplace_back(p);
    return base::Ok();
  };
  fake_.ReplyStreamBytes("data: {\"completion\":\"He\"}\n\ndata: {\"completion\":\"y\",\"stop_reason\":\"stop\"}\n\n");
  c = Make()->CreateCompletion(base::Background(), req);
  ASSERT_TRUE(c.has_value()) << c.error().String();
  EXPECT_EQ(c->Text, "Hey");
  EXPECT_EQ(pieces, (std::vector<std::string>{"He", "y"}));
  fake_.ReplyStreamBytes("event: ping\n\n");
  c = Make()->CreateCompletion(base::Background(), req);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Text, "");
}

TEST(AnthropicClientNew, DefaultsAndBaseUrl) {
  auto c = New("k", "m", "");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)->baseURL(), kDefaultBaseURL);
  c = New("k", "m", "http://h/v1/", {WithLegacyTextCompletionsAPI()});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)->baseURL(), "http://h/v1");
  EXPECT_TRUE((*c)->UseLegacyTextCompletionsAPI);
}

}  // namespace
}  // namespace kemor::agent_graph::llms::anthropic::anthropicclient
