// The OpenAI-style records: message and answer JSON, stream lines and the chunk collector.
#include "agent-graph/llms/openai/openaiclient/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kemor::agent_graph::llms::openai::openaiclient {
namespace {

StreamLineReader::Source FromText(std::string text) {
  auto pos = std::make_shared<size_t>(0);
  return [text, pos](char* buf, size_t n) -> base::Result<size_t> {
    size_t k = std::min(n, text.size() - *pos);
    std::copy_n(text.data() + *pos, k, buf);
    *pos += k;
    return k;
  };
}

base::Result<ChatCompletionResponse> Collect(const std::string& text, std::vector<std::string>* calls) {
  StreamLineReader r(FromText(text));
  return CombineStreamingChatResponse(base::Background(), [&] { return r.Next(); },
                                      [calls](const base::Context&, std::string_view c) {
                                        calls->emplace_back(c);
                                        return base::Status(base::Ok());
                                      });
}

TEST(StreamCollector, TextFinishReasonUsageAndCallbacks) {
  std::string text =
      "data: {\"choices\":[{\"delta\":{\"content\":\"H\"}}]}\n"
      "data:{\"choices\":[{\"delta\":{\"content\":\"i\"}}]}\r\n"
      "\n"
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n"
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2,\"total_tokens\":5,"
      "\"completion_tokens_details\":{\"reasoning_tokens\":1},\"prompt_tokens_details\":{\"cached_tokens\":4}}}\n"
      "data: [DONE]\n";
  std::vector<std::string> calls;
  auto resp = Collect(text, &calls);
  ASSERT_TRUE(resp) << resp.error().String();
  ASSERT_EQ(resp->Choices.size(), 1u);
  EXPECT_EQ(resp->Choices[0]->Message.Content, "Hi");
  EXPECT_EQ(resp->Choices[0]->FinishReason, "stop");
  EXPECT_EQ(resp->Usage.TotalTokens, 5);
  EXPECT_EQ(resp->Usage.CompletionTokensDetails.ReasoningTokens, 1);
  EXPECT_EQ(resp->Usage.PromptTokensDetails.CachedTokens, 0);  // not copied by the collector
  EXPECT_EQ(calls, (std::vector<std::string>{"H", "i", ""}));
}

TEST(StreamCollector, AnEventLineEndsTheStreamWithTheDecodingError) {
  std::vector<std::string> calls;
  auto resp = Collect("data: {\"choices\":[{\"delta\":{\"content\":\"H\"}}]}\nevent: message\n", &calls);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().String().rfind("error decoding streaming response: ", 0), 0u) << resp.error().String();
}

TEST(StreamCollector, ToolCallDeltasById) {
  std::vector<ToolCall> calls;
  auto d = [](std::string id, std::string args, std::string name = "") {
    return std::make_shared<ToolCall>(ToolCall{std::move(id), "function", {std::move(name), std::move(args)}, ""});
  };
  updateToolCalls(calls, {d("", "lost")});  // no call yet: dropped
  updateToolCalls(calls, {d("a", "{\"p\":", "read")});
  std::string js = updateToolCalls(calls, {d("", "1}")});
  updateToolCalls(calls, {d("b", "{}", "grep")});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Function.Arguments, "{\"p\":1}");
  EXPECT_EQ(calls[1].ID, "b");
  EXPECT_EQ(js, R"([{"type":"function","function":{"name":"","arguments":"1}"}}])");
}

TEST(ChatMessageJson, ContentAndPartsAreExclusive) {
  ChatMessage text{"user", "hello"};
  ChatMessage onePart;
  onePart.Role = "user";
  onePart.MultiContent = {TextContent{"hello"}};
  auto a = MarshalChatMessage(text);
  auto b = MarshalChatMessage(onePart);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->dump(), R"({"role":"user","content":"hello"})");
  EXPECT_EQ(b->dump(), a->dump());

  ChatMessage both = text;
  both.MultiContent = {ImageURLContent{"http://x/i.png", ""}};
  auto c = MarshalChatMessage(both);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().String(), "only one of Content / MultiContent allowed in message");

  auto list = UnmarshalChatMessage(OJson::parse(R"({"role":"user","content":[{"type":"text","text":"x"}]})"));
  EXPECT_FALSE(list);
  auto null = UnmarshalChatMessage(OJson::parse(R"({"role":"assistant","content":null})"));
  ASSERT_TRUE(null);
  EXPECT_EQ(null->Content, "");
}

TEST(FinishReasonJson, NullForEmptyAndNullTextEscapedOtherwise) {
  EXPECT_TRUE(FinishReasonJson("").is_null());
  EXPECT_TRUE(FinishReasonJson("null").is_null());
  ChatCompletionChoice c;
  c.FinishReason = "we\"ird\\";
  OJson j = c;
  EXPECT_EQ(j["finish_reason"].dump(), R"("we\"ird\\")");
  // What is written reads back as it was.
  EXPECT_EQ(OJson::parse(j.dump()).get<ChatCompletionChoice>().FinishReason, "we\"ird\\");
}

TEST(StreamChunk, DecodesEveryReadField) {
  auto c = DecodeStreamChunk(R"({"id":"x","created":1.5,"choices":[{"index":0,"delta":{"content":"a",)"
                             R"("reasoning_content":"r","signature":"s","function_call":{"name":"f","arguments":"{"},)"
                             R"("tool_calls":[{"id":"t","type":"function","function":{"name":"n","arguments":""},"call_id":"k"}],)"
                             R"("reasoning_item":{"id":"ri","encrypted_content":"e"}},"finish_reason":"stop"}],)"
                             R"("usage":{"prompt_tokens":1,"prompt_tokens_details":{"cached_tokens":7}}})");
  ASSERT_TRUE(c) << c.error().String();
  const auto& d = c->Choices[0].Delta;
  EXPECT_EQ(c->ID, "x");
  EXPECT_EQ(d.ReasoningContent, "r");
  EXPECT_EQ(d.Signature, "s");
  ASSERT_TRUE(d.FunctionCall);
  EXPECT_EQ(d.FunctionCall->Arguments, "{");
  ASSERT_EQ(d.ToolCalls.size(), 1u);
  EXPECT_EQ(d.ToolCalls[0]->CallID, "k");
  ASSERT_TRUE(d.ReasoningItem);
  EXPECT_EQ(d.ReasoningItem->EncryptedContent, "e");
  EXPECT_EQ(c->Choices[0].FinishReason, "stop");
  EXPECT_EQ(c->Usage->PromptTokensDetails.CachedTokens, 7);
  EXPECT_FALSE(DecodeStreamChunk("not json"));
}

}  // namespace
}  // namespace kemor::agent_graph::llms::openai::openaiclient
