#include "definition/chat_records.h"

#include <gtest/gtest.h>

namespace kemor::definition {
namespace {

TEST(ChatRecords, RemoteChatAskGolden) {
  RemoteChatAsk a;
  a.request_id = "r";
  a.session_id = "s";
  a.chat_prompt = "p";
  a.agent_id = "agent_common";
  a.model_config = {"k", "", "system"};
  EXPECT_EQ(Json(a).dump(),
            R"({"request_id":"r","request_set_id":"","chat_record_id":"","stream":false,"image_urls":null,)"
            R"("is_reply":false,"is_retry":false,"session_id":"s","code_language":"","source":0,"chat_prompt":"p",)"
            R"("parameters":null,"morvu_user_type":"","agent_id":"agent_common","model_config":{"key":"k","source":"system"},)"
            R"("business":{}})");
  a.prompt_history = {{"u", "b", {}}};
  a.custom_model = CustomModelConfig{"p", "m", {}, true, false, 8};
  Json j = a;
  EXPECT_EQ(j["prompt_history"].dump(), R"([{"user":"u","bot":"b"}])");
  EXPECT_EQ(j["custom_model"].dump(),
            R"({"provider":"p","model":"m","parameters":{},"is_vl":true,"is_reasoning":false,"max_input_tokens":8})");
  // Reading matches keys regardless of case and ignores unknown ones.
  RemoteChatAsk back = Json::parse(R"({"REQUEST_ID":"x","Session_Id":"y","unknown":1})").get<RemoteChatAsk>();
  EXPECT_EQ(back.request_id, "x");
  EXPECT_EQ(back.session_id, "y");
}

TEST(ChatRecords, ModelConfigReadsTolerantly) {
  struct Case {
    const char* json;
    agent::ModelConfig want;
  };
  const Case cases[] = {
      {R"({"model_config":{"key":"k","model":"m","source":"s"}})", {"k", "m", "s"}},
      {R"({"model_config":{"key":"k","model":5,"SOURCE":"s"}})", {"k", "", "s"}},
      {R"({"model_config":"x"})", {"", "", ""}},
      {R"({"model_config":null})", {"", "", ""}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    auto got = Json::parse(tc.json).get<RemoteChatAsk>().model_config;
    EXPECT_EQ(got.Key, tc.want.Key);
    EXPECT_EQ(got.Model, tc.want.Model);
    EXPECT_EQ(got.Source, tc.want.Source);
  }
  EXPECT_EQ(Json(agent::ModelConfig{}).dump(), "{}");
}

TEST(ChatRecords, OptionalContextsPatchesAndHistory) {
  struct Case {
    ChatHistoryItem item;
    const char* want;
  };
  const Case cases[] = {
      {{"t", std::nullopt, "a", ""}, R"({"chat_task":"t","chat_answer":"a"})"},
      {{"", Json(nullptr), "", ""}, "{}"},
      {{"", Json::object(), "", "d"}, R"({"task_definition_type":"d"})"},
      {{"", Json{{"k", 1}}, "", ""}, R"({"chat_context":{"k":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.item).dump(), c.want);

  RemoteChatAsk a;
  a.chat_context = Json::object();
  a.metadata = Json(nullptr);
  a.patches = Patches{};
  Json j = a;
  EXPECT_EQ(j["chat_context"].dump(), "{}");
  EXPECT_FALSE(j.contains("metadata"));
  EXPECT_FALSE(j.contains("patches"));
  a.patches = Patches{{"f", {PatchItem{"add", 0, "x", ""}}}};
  a.metadata = Json{{"m", 1}};
  j = a;
  EXPECT_EQ(j["patches"].dump(), R"({"f":[{"action":"add","content":"x"}]})");
  EXPECT_EQ(j["metadata"].dump(), R"({"m":1})");
  EXPECT_EQ(Json(CustomModelConfig{"p", "m", {{"t", "1"}}, false, false, 0})["parameters"].dump(), R"({"t":"1"})");

  auto back = Json::parse(R"({"chat_context":null,"business":"x","custom_model":{"MODEL":"m"}})").get<RemoteChatAsk>();
  EXPECT_FALSE(back.chat_context.has_value());
  EXPECT_EQ(Json(back.business).dump(), "{}");
  ASSERT_TRUE(back.custom_model.has_value());
  EXPECT_EQ(back.custom_model->model, "m");
}

TEST(ChatRecords, ChatResponseGolden) {
  ChatResponse r{{}, "b", 200, "OK"};
  EXPECT_EQ(Json(r).dump(), R"({"headers":null,"body":"b","statusCodeValue":200,"statusCode":"OK"})");
}

TEST(ChatRecords, NewChatBodyForms) {
  struct Case {
    std::string body;
    std::string text;    // "ERR:" prefix: an error starting with the rest
    std::string reasoning;
  };
  const Case cases[] = {
      {R"({"output":{"choices":[{"message":{"content":[{"text":"hi"}]}}]},"request_id":"q"})", "hi", ""},
      {R"({"output":{"choices":[{"message":{"content":"yo","reasoning_content":"why"}}]}})", "yo", "why"},
      {R"({"output":{"choices":[{"message":{"content":[]}}],"text":""}})", "", ""},
      {R"({"output":{"text":"old","reasoning_text":"r"}})", "old", "r"},
      {R"({"usage":{}})", "ERR:no valid chat output. body text: ", ""},
      {R"(nope)", "ERR:unmarshal to Chat body: ", ""},
      {R"({"output":{"choices":[{"message":{"content":[1]}}]}})", "ERR:unmarshal to OpenAI Output Message Content: ", ""},
  };
  for (const auto& c : cases) {
    auto b = NewChatBody(c.body);
    if (c.text.rfind("ERR:", 0) == 0) {
      ASSERT_FALSE(b) << c.body;
      EXPECT_EQ(b.error().String().rfind(c.text.substr(4), 0), 0u) << b.error().String();
      continue;
    }
    ASSERT_TRUE(b) << c.body << " " << b.error().String();
    EXPECT_EQ(b->GetOutputText(), c.text) << c.body;
    EXPECT_EQ(b->GetReasoningText(), c.reasoning) << c.body;
  }
}

TEST(ChatRecords, CutCharacterAtEndIsDropped) {
  EXPECT_EQ(SanitizeStreamText("ab\xE4\xB8"), "ab");
  EXPECT_EQ(SanitizeStreamText("a\xE4\xB8\xAD"), "a\xE4\xB8\xAD");
  EXPECT_EQ(SanitizeStreamText("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(ChatRecords, ReplaceAllContextInfo) {
  EXPECT_EQ(ReplaceAllContextInfo("{{useContext:file}}explain"), "explain");
  EXPECT_EQ(ReplaceAllContextInfo("{{useContext:}}x"), "x");
  EXPECT_EQ(ReplaceAllContextInfo("{{usecontext:file}}x"), "{{usecontext:file}}x");
  EXPECT_EQ(ReplaceAllContextInfo("a {{name}} b"), "a {{name}} b");
}

TEST(ChatRecords, DecodeChatResponse) {
  struct Case {
    std::string data;
    bool ok;
    int64_t status;
    std::string body;
  };
  const Case cases[] = {
      {R"({"body":"x","statusCodeValue":200,"statusCode":"OK"})", true, 200, "x"},
      {R"({"body":"x"})", true, 0, "x"},
      {"[1,2]", false, 0, ""},
      {"not json", false, 0, ""},
      {"", false, 0, ""},
      {R"({"body":5})", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = DecodeChatResponse(c.data);
    ASSERT_EQ(r.has_value(), c.ok) << c.data;
    if (!c.ok) continue;
    EXPECT_EQ(r->statusCodeValue, c.status) << c.data;
    EXPECT_EQ(r->body, c.body) << c.data;
  }
}

}  // namespace
}  // namespace kemor::definition
