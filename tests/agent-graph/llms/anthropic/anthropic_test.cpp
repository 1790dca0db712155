// The Anthropic model adapter against the loopback fake service: conversion of the kit's messages,
// streamed text and tool use, answers to choices and messages, the legacy path and creation.
#include "agent-graph/llms/anthropic/anthropic.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent-graph/llms/llm_log_capture.h"
#include "support/fake_model_services.h"
#include "support/test_util.h"

namespace kemor::agent_graph::llms::anthropic {
namespace {

using kemor::testing::FakeAnthropicService;
using kemor::testing::ScopedEnv;
using nlohmann::json;
using F = FakeAnthropicService;

MessageContent Text(const ChatMessageType& role, const std::string& text) { return MessageContent{role, {TextContent{text}}}; }

class AnthropicAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.Start()); }

  std::shared_ptr<LLM> Make(std::vector<Option> extra = {}) {
    std::vector<Option> opts{WithToken("k"), WithBaseURL(fake_.BaseUrl())};
    for (auto& o : extra) opts.push_back(std::move(o));
    auto llm = New(opts);
    EXPECT_TRUE(llm.has_value()) << llm.error().String();
    return *llm;
  }

  std::vector<CallOption> Streaming(std::vector<std::string>& calls) {
    return {[&calls](CallOptions& o) {
      o.StreamingFunc = [&calls](const base::Context&, std::string_view c) {
        calls.emplace_back(c);
        return base::Ok();
      };
    }};
  }

  json LastBody() { return fake_.Requests().back().Json(); }

  FakeAnthropicService fake_;
};

TEST_F(AnthropicAdapterTest, StreamedTextAnswer) {
  fake_.ReplyEvents(F::TextAnswer({"a", "b"}, 10, 2));
  std::vector<std::string> calls;
  auto resp = Make()->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "hi")}, Streaming(calls));
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  auto req = fake_.Requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/messages");
  EXPECT_EQ(req.Header("x-api-key"), "k");
  EXPECT_EQ(req.Header("anthropic-version"), "2023-06-01");
  ASSERT_EQ((*resp)->Choices.size(), 1u);
  const auto& c = *(*resp)->Choices[0];
  EXPECT_EQ(c.Content, "ab");
  EXPECT_EQ(c.StopReason, "end_turn");
  EXPECT_EQ(std::any_cast<int>(c.GenerationInfo.at("InputTokens")), 10);
  EXPECT_EQ(std::any_cast<int>(c.GenerationInfo.at("OutputTokens")), 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
}

TEST_F(AnthropicAdapterTest, BearerHostTakesTheKeyAsBearer) {
  ASSERT_TRUE(Make({WithBearerHost(fake_.HostPort())})->Call(base::Background(), "x").has_value());
  auto req = fake_.Requests().back();
  EXPECT_EQ(req.Header("Authorization"), "Bearer k");
  EXPECT_FALSE(req.HasHeader("x-api-key"));
}

TEST_F(AnthropicAdapterTest, StreamedToolUseGivesOneToolCallWithTheJoinedArguments) {
  fake_.ReplyEvents({F::MessageStart(4), F::ToolUseBlockStart(0, "toolu_1", "grep_code"), F::InputJsonDelta(0, "{\"regex\":"),
                     F::InputJsonDelta(0, " \"main\"}"), F::BlockStop(0), F::MessageDelta("tool_use", 9), F::MessageStop()});
  std::vector<std::string> calls;
  auto resp = Make()->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "find main")}, Streaming(calls));
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  ASSERT_EQ((*resp)->Choices.size(), 1u);
  const auto& c = *(*resp)->Choices[0];
  ASSERT_EQ(c.ToolCalls.size(), 1u);
  EXPECT_EQ(c.ToolCalls[0].ID, "toolu_1");
  EXPECT_EQ(c.ToolCalls[0].Type, "");
  EXPECT_EQ(c.ToolCalls[0].FunctionCall->Name, "grep_code");
  EXPECT_EQ(c.ToolCalls[0].FunctionCall->Arguments, R"({"regex":"main"})");
  EXPECT_EQ(c.StopReason, "tool_use");
  EXPECT_TRUE(calls.empty());
}

TEST_F(AnthropicAdapterTest, MessageContentConversion) {
  auto call = ToolCall{"tu1", "function", std::make_shared<FunctionCall>(FunctionCall{"read", R"({"p":1})"})};
  auto fn = std::make_shared<FunctionDefinition>(FunctionDefinition{"read", "reads", json{{"type", "object"}}, false});
  std::vector<CallOption> opts{[&](CallOptions& o) {
    o.Model = "claude-x";
    o.MaxTokens = 100;
    o.Temperature = 0.5;
    o.Tools = {Tool{"function", fn}};
  }};
  std::vector<MessageContent> msgs{
      Text(kChatMessageTypeSystem, "A"),
      Text(kChatMessageTypeSystem, "B"),
      MessageContent{kChatMessageTypeHuman, {TextContent{"look"}, ImageURLContent{"http://img", ""}}},
      MessageContent{kChatMessageTypeAI, {TextContent{""}, call}},
      MessageContent{kChatMessageTypeTool, {ToolCallResponse{"tu1", "read", "result"}}},
  };
  ASSERT_TRUE(Make()->GenerateContent(base::Background(), msgs, opts).has_value());
  json body = LastBody();
  EXPECT_EQ(body["system"], "AB");
  EXPECT_EQ(body["model"], "claude-x");
  EXPECT_EQ(body["max_tokens"], 100);
  EXPECT_EQ(body["tools"], json::parse(R"([{"name":"read","description":"reads","input_schema":{"type":"object"}}])"));
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"look"},
      {"role":"assistant","content":[{"type":"tool_use","id":"tu1","name":"read","input":{"p":1}}]},
      {"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"result"}]}])"));

  auto listArgs = ToolCall{"tu2", "function", std::make_shared<FunctionCall>(FunctionCall{"read", "[1,2]"})};
  struct Case {
    MessageContent msg;
    std::string want;
  } cases[] = {
      {MessageContent{kChatMessageTypeAI, {listArgs}},
       "anthropic: failed to process messages: anthropic: failed to handle AI message: anthropic: failed to unmarshal tool "
       "call arguments: [1,2] is not a JSON object"},
      {MessageContent{kChatMessageTypeGeneric, {TextContent{"x"}}},
       "anthropic: failed to process messages: anthropic: unsupported message type: generic"},
      {MessageContent{kChatMessageTypeHuman, {ImageURLContent{"u", ""}}},
       "anthropic: failed to process messages: anthropic: failed to handle human message: anthropic: invalid content type for "
       "human message"},
      {MessageContent{kChatMessageTypeTool, {TextContent{"x"}}},
       "anthropic: failed to process messages: anthropic: failed to handle tool message: anthropic: invalid content type for "
       "tool message"},
  };
  size_t sent = fake_.Requests().size();
  for (const auto& c : cases) {
    auto r = Make()->GenerateContent(base::Background(), {c.msg});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().String(), c.want);
  }
  EXPECT_EQ(fake_.Requests().size(), sent);
}

TEST_F(AnthropicAdapterTest, AnswerBlocksToChoicesAndToOneMessage) {
  fake_.ReplyMessage(json::parse(R"([{"type":"text","text":"reading"},{"type":"tool_use","id":"tu1","name":"read","input":{"p":"a"}}])"),
                     "tool_use", 7, 3);
  auto resp = Make()->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "x")});
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  ASSERT_EQ((*resp)->Choices.size(), 2u);
  EXPECT_EQ((*resp)->Choices[0]->Content, "reading");
  EXPECT_EQ((*resp)->Choices[1]->Content, "");
  EXPECT_EQ((*resp)->Choices[1]->ToolCalls.at(0).FunctionCall->Arguments, R"({"p":"a"})");
  EXPECT_EQ((*resp)->Choices[1]->StopReason, "tool_use");

  using definition::Message;
  auto msg = Make()->Generate(base::Background(), {std::make_shared<Message>(Message{.Role = "user", .Content = "x"})});
  ASSERT_TRUE(msg.has_value()) << msg.error().String();
  EXPECT_EQ((*msg)->Content, "reading");
  ASSERT_EQ((*msg)->ToolCalls.size(), 1u);
  EXPECT_EQ((*msg)->ToolCalls[0].Index, 0);
  EXPECT_EQ((*msg)->ToolCalls[0].Type, "");
  EXPECT_EQ((*msg)->ToolCalls[0].ID, "tu1");
  EXPECT_EQ((*msg)->ToolCalls[0].Function.Arguments, R"({"p":"a"})");
  EXPECT_EQ((*msg)->ResponseMeta.ID, "msg_fake");
  EXPECT_EQ((*msg)->ResponseMeta.FinishReason, "tool_use");
  EXPECT_EQ((*msg)->ResponseMeta.Usage.TotalTokens, 10);

  // A stream that never finishes gives no answer.
  fake_.ReplyEvents({F::MessageStart(1), F::TextBlockStart(0)});
  std::vector<std::string> calls;
  auto none = Make()->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "x")}, Streaming(calls));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(ErrEmptyResponse));
}

TEST_F(AnthropicAdapterTest, GenerateConvertsMessagesWithoutEmptyTextBesideToolCalls) {
  using definition::Message;
  auto user = std::make_shared<Message>(Message{.Role = "user"});
  user->MultiContent = {{"text", "SECRET_CODE", nullptr},
                        {"image_url", "", std::make_shared<definition::ChatMessageImageURL>(definition::ChatMessageImageURL{.URL = "http://i"})}};
  auto withCall = std::make_shared<Message>(Message{.Role = "assistant"});
  withCall->ToolCalls = {definition::ToolCall{.ID = "t1", .Type = "function", .Function = {"f", "{}"}}};
  std::vector<definition::MessagePtr> msgs{
      std::make_shared<Message>(Message{.Role = "system", .Content = "A"}),
      std::make_shared<Message>(Message{.Role = "system", .Content = "B"}),
      user,
      withCall,
      std::make_shared<Message>(Message{.Role = "tool", .Content = "out", .ToolCallID = "t1"}),
      std::make_shared<Message>(Message{.Role = "assistant"}),
  };
  {
    llms::testing::KitLogCapture info(0);
    ASSERT_TRUE(Make()->Generate(base::Background(), msgs).has_value());
    EXPECT_EQ(info.Count(common::logging::Level::Info, "SECRET_CODE"), 0);
    EXPECT_EQ(info.Count(common::logging::Level::Info, "anthropic chatMessages: 4 messages"), 1);
  }
  json body = LastBody();
  EXPECT_EQ(body["system"], "AB");
  EXPECT_EQ(body["messages"], json::parse(R"([
      {"role":"user","content":[{"type":"text","text":"SECRET_CODE"},{"type":"image","source":{"type":"url","url":"http://i"}}]},
      {"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"f","input":{}}]},
      {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"out"}]},
      {"role":"assistant","content":[{"type":"text","text":""}]}])"));

  auto bad = std::make_shared<Message>(Message{.Role = "assistant"});
  bad->ToolCalls = {definition::ToolCall{.ID = "t1", .Function = {"f", "[]"}}};
  auto r = Make()->Generate(base::Background(), {bad});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().String(),
            "anthropic: failed to process messages: anthropic: failed to handle AI message: anthropic: failed to unmarshal tool "
            "call arguments: [] is not a JSON object");
}

TEST_F(AnthropicAdapterTest, LegacyPathSendsTheFirstTextAsAPrompt) {
  fake_.ReplyCompletion("legacy answer");
  auto llm = Make({WithLegacyTextCompletionsAPI()});
  auto resp = llm->GenerateContent(base::Background(), {Text(kChatMessageTypeSystem, "only this"), Text(kChatMessageTypeHuman, "not this")});
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  EXPECT_EQ((*resp)->Choices.at(0)->Content, "legacy answer");
  EXPECT_EQ(fake_.Requests().back().path, "/complete");
  EXPECT_EQ(LastBody()["prompt"], "\n\nHuman: only this\n\nAssistant:");
  auto empty = llm->GenerateContent(base::Background(), {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().Is(ErrEmptyResponse));
  auto image = llm->GenerateContent(base::Background(), {MessageContent{kChatMessageTypeHuman, {ImageURLContent{"u", ""}}}});
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().String(), "anthropic: unexpected message type: llms.ImageURLContent");
}

TEST(AnthropicAdapterNew, KeyFromTheEnvironmentOrOption) {
  {
    ScopedEnv key("ANTHROPIC_API_KEY", nullptr);
    auto llm = New();
    ASSERT_FALSE(llm.has_value());
    EXPECT_TRUE(llm.error().Is(ErrMissingToken));
    EXPECT_EQ(llm.error().String(),
              "anthropic: failed to create client: missing the Anthropic API key, set it in the ANTHROPIC_API_KEY environment "
              "variable");
    EXPECT_TRUE(New({WithToken("k")}).has_value());
  }
  ScopedEnv key("ANTHROPIC_API_KEY", "env-key");
  auto llm = New({WithModel("claude-y")});
  ASSERT_TRUE(llm.has_value());
  EXPECT_EQ((*llm)->client().Model, "claude-y");
  EXPECT_EQ((*llm)->client().baseURL(), anthropicclient::kDefaultBaseURL);
}

}  // namespace
}  // namespace kemor::agent_graph::llms::anthropic
