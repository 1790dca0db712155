#include "agent-graph/definition/message.h"

#include <gtest/gtest.h>

#include "agent-graph/definition/tool.h"

namespace kemor::agent_graph::definition {
namespace {

TEST(MessageJson, RoleOnlyWritesFourKeys) {
  Message m{.Role = "user"};
  EXPECT_EQ(Json(m).dump(),
            R"({"role":"user","content":"","response_meta":{"id":"","usage":{"prompt_tokens":0,"completion_tokens":0,)"
            R"("total_tokens":0,"completion_tokens_details":{"reasoning_tokens":0},"prompt_tokens_details":{"cached_tokens":0}}},)"
            R"("reasoning_content_signature":""})");
}

Message FullMessage() {
  Message m;
  m.Role = kRoleAssistant;
  m.Content = "done";
  auto img = std::make_shared<ChatMessageImageURL>();
  img->URL = "data:image/png;base64,AA==";
  img->MIMEType = "image/png";
  img->Extra = {{"w", 2}};
  m.MultiContent = {{kPartTypeText, "hi", nullptr}, {kPartTypeImageURL, "", img}};
  ToolCall tc;
  tc.Index = 2;
  tc.ID = "c1";
  tc.Type = "function";
  tc.Function = {"read_file", R"({"path":"a"})"};
  tc.Extra = {{"confirm", true}};
  tc.CallID = "fc_1";
  m.ToolCalls = {tc};
  m.Name = "read_file";
  m.ToolCallID = "c0";
  m.ResponseMeta.ID = "r1";
  m.ResponseMeta.FinishReason = "tool_calls";
  m.ResponseMeta.Usage = {10, 5, 15, {3}, {4}};
  m.Extra = {{"z", "last"}, {"a", Json{{"n", 1}}}};
  m.ReasoningContent = "because";
  m.ReasoningContentSignature = "sig";
  m.ReasoningItem = std::make_shared<ReasoningItem>(ReasoningItem{"ri", "enc"});
  m.ToolCallCallID = "fc_0";
  return m;
}

TEST(MessageJson, EveryKeyInOrderAndRoundTrip) {
  Message m = FullMessage();
  std::string text = MarshalMessage(m).value();
  EXPECT_EQ(text,
            R"({"role":"assistant","content":"done","contents":[{"type":"text","text":"hi"},)"
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA==","mime_type":"image/png","extra":{"w":2}}}],)"
            R"("tool_calls":[{"index":2,"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"},)"
            R"("extra":{"confirm":true},"call_id":"fc_1"}],"name":"read_file","tool_call_id":"c0",)"
            R"("response_meta":{"id":"r1","finish_reason":"tool_calls","usage":{"prompt_tokens":10,"completion_tokens":5,)"
            R"("total_tokens":15,"completion_tokens_details":{"reasoning_tokens":3},"prompt_tokens_details":{"cached_tokens":4}}},)"
            R"("extra":{"a":{"n":1},"z":"last"},"reasoning_content":"because","reasoning_content_signature":"sig",)"
            R"("reasoning_item":{"id":"ri","encrypted_content":"enc"},"tool_call_call_id":"fc_0"})");
  auto back = UnmarshalMessage(text);
  ASSERT_TRUE(back) << back.error().String();
  EXPECT_EQ(MarshalMessage(*back).value(), text);
}

TEST(MessageJson, ToolCallAndPartsLeaveEmptyKeysOut) {
  ToolCall tc;  // Index 0
  tc.ID = "c";
  tc.Type = "function";
  EXPECT_EQ(Json(tc).dump(), R"({"id":"c","type":"function","function":{}})");
  EXPECT_EQ(Json(ChatMessagePart{}).dump(), "{}");
  EXPECT_EQ(Json(ReasoningItem{}).dump(), "{}");
}

TEST(MessageJson, ReadingIsForgivingOfCaseAndNullButNotOfTypes) {
  auto m = UnmarshalMessage(R"({"Role":"tool","content":null,"TOOL_CALL_ID":"c9","extra":{"k":[1]},"unknown":1})");
  ASSERT_TRUE(m) << m.error().String();
  EXPECT_EQ(m->Role, "tool");
  EXPECT_EQ(m->Content, "");
  EXPECT_EQ(m->ToolCallID, "c9");
  EXPECT_EQ(m->Extra.at("k"), Json::array({1}));
  EXPECT_EQ(m->ReasoningItem, nullptr);

  for (const char* bad : {R"({"role":1})", R"({"tool_calls":{}})", R"({"extra":[1]})",
                          R"({"response_meta":{"usage":{"prompt_tokens":"x"}}})", "[]", "{"}) {
    auto r = UnmarshalMessage(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().String().rfind("failed to unmarshal message: ", 0), 0u) << bad;
  }
}

TEST(MessageJson, SharedMessagesSeeOneChange) {
  auto m = std::make_shared<Message>(Message{.Role = "tool", .Content = "long"});
  std::vector<MessagePtr> a{m}, b{m};
  a[0]->Content = "cut";
  EXPECT_EQ(b[0]->Content, "cut");
}

TEST(ToolError, TextAndLookupThroughWrapping) {
  EXPECT_EQ((ToolError{"INVALID_PARAMETER", "parse input error"}.Error()),
            "tool error code: INVALID_PARAMETER, msg: parse input error");
  base::Error e = NewToolError(kToolErrInternalError, "boom").Wrap("tool failed");
  EXPECT_EQ(e.String(), "tool failed: tool error code: INTERNAL_ERROR, msg: boom");
  const ToolError* te = e.As<ToolError>();
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->ErrorCode, "INTERNAL_ERROR");
  EXPECT_EQ(te->ErrorMsg, "boom");
  EXPECT_EQ(base::Error("plain").As<ToolError>(), nullptr);
}

TEST(ToolInfoJson, SchemaKeysAndAlwaysWrittenInfoKeys) {
  ToolInfo bare{.Name = "t"};
  EXPECT_EQ(Json(bare).dump(), R"({"name":"t","description":"","parameters":null,"rawParameters":null,"readOnly":false})");

  auto params = std::make_shared<Schema>();
  params->Type = "object";
  params->Properties["path"] = Schema{.Type = "string", .Description = "file"};
  params->Properties["mode"] = Schema{.Type = "string", .Enum = {"r", "w"}};
  auto item = std::make_shared<Schema>(Schema{.Type = "integer"});
  params->Properties["lines"] = Schema{.Type = "array", .Items = item};
  params->Required = {"path"};
  ToolInfo info{.Name = "read", .Description = "reads", .Parameters = params, .ReadOnly = true};
  std::string text = Json(info).dump();
  EXPECT_EQ(text,
            R"({"name":"read","description":"reads","parameters":{"type":"object","properties":{)"
            R"("lines":{"type":"array","items":{"type":"integer"}},"mode":{"type":"string","enum":["r","w"]},)"
            R"("path":{"type":"string","description":"file"}},"required":["path"]},"rawParameters":null,"readOnly":true})");
  ToolInfo back = Json::parse(text).get<ToolInfo>();
  EXPECT_EQ(Json(back).dump(), text);
}

}  // namespace
}  // namespace kemor::agent_graph::definition
