// The OpenAI-compatible model adapter against the loopback fake service: request bodies and headers,
// message conversion, streamed answers, the Azure form, status errors, embeddings and settings.
#include "agent-graph/llms/openai/openai.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent-graph/llms/llm_log_capture.h"
#include "support/fake_model_services.h"
#include "support/test_util.h"

namespace kemor::agent_graph::llms::openai {
namespace {

using kemor::testing::FakeOpenAIService;
using kemor::testing::ScopedEnv;
using nlohmann::json;

MessageContent Text(const ChatMessageType& role, const std::string& text) { return MessageContent{role, {TextContent{text}}}; }

class OpenAIAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.Start()); }

  std::shared_ptr<LLM> Make(std::vector<Option> extra = {}) {
    std::vector<Option> opts{WithToken("k"), WithBaseURL(fake_.BaseUrl())};
    for (auto& o : extra) opts.push_back(std::move(o));
    auto llm = New(opts);
    EXPECT_TRUE(llm.has_value()) << llm.error().String();
    return *llm;
  }

  json LastBody() { return fake_.Requests().back().Json(); }

  FakeOpenAIService fake_;
};

TEST_F(OpenAIAdapterTest, PostsChatWithBearerKeyAndAlwaysTemperatureAndParallelToolCalls) {
  fake_.ReplyText("hello", 3, 2);
  auto resp = Make()->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "hi")});
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  auto req = fake_.Requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/chat/completions");
  EXPECT_EQ(req.Header("Authorization"), "Bearer k");
  json body = req.Json();
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["parallel_tool_calls"], false);
  EXPECT_EQ(body["model"], "gpt-3.5-turbo");
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"hi"}])"));
  ASSERT_EQ((*resp)->Choices.size(), 1u);
  const auto& c = *(*resp)->Choices[0];
  EXPECT_EQ(c.Content, "hello");
  EXPECT_EQ(c.StopReason, "stop");
  EXPECT_EQ(std::any_cast<int>(c.GenerationInfo.at("PromptTokens")), 3);
  EXPECT_EQ(std::any_cast<int>(c.GenerationInfo.at("CompletionTokens")), 2);
  EXPECT_EQ(std::any_cast<int>(c.GenerationInfo.at("TotalTokens")), 5);
  EXPECT_EQ(std::any_cast<int>(c.GenerationInfo.at("ReasoningTokens")), 0);
}

TEST_F(OpenAIAdapterTest, CallOptionsShapeTheRequest) {
  auto llm = Make({WithModel("client-model")});
  auto fn = std::make_shared<FunctionDefinition>(FunctionDefinition{"read", "reads", json{{"type", "object"}}, true});
  std::vector<CallOption> opts{[&](CallOptions& o) {
    o.Temperature = 0.25;
    o.MaxTokens = 77;
    o.JSONMode = true;
    o.ParallelToolCalls = true;
    o.StopWords = {"END"};
    o.TopP = 0.9;  // not sent
    o.Functions = {FunctionDefinition{"legacy", "", nullptr, false}};
    o.Tools = {Tool{"function", fn}};
  }};
  ASSERT_TRUE(llm->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "x")}, opts).has_value());
  json body = LastBody();
  EXPECT_EQ(body["model"], "client-model");
  EXPECT_EQ(body["temperature"], 0.25);
  EXPECT_EQ(body["max_completion_tokens"], 77);
  EXPECT_EQ(body["response_format"], json::parse(R"({"type":"json_object"})"));
  EXPECT_EQ(body["parallel_tool_calls"], true);
  EXPECT_EQ(body["stop"], json::array({"END"}));
  EXPECT_FALSE(body.contains("top_p"));
  ASSERT_EQ(body["tools"].size(), 2u);
  EXPECT_EQ(body["tools"][0]["function"]["name"], "legacy");
  EXPECT_EQ(body["tools"][1]["function"]["name"], "read");
  EXPECT_EQ(body["tools"][1]["function"]["strict"], true);

  // A tool of another type stops the call before anything is sent.
  size_t sent = fake_.Requests().size();
  std::vector<CallOption> bad{[](CallOptions& o) { o.Tools = {Tool{"retrieval", nullptr}}; }};
  auto r = llm->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "x")}, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().String(), "failed to convert llms tool to openai tool: tool type retrieval not supported");
  EXPECT_EQ(fake_.Requests().size(), sent);
}

TEST_F(OpenAIAdapterTest, MessageContentConversion) {
  auto llm = Make();
  auto call = ToolCall{"call_1", "function", std::make_shared<FunctionCall>(FunctionCall{"read", R"({"p":1})"})};
  std::vector<MessageContent> msgs{
      Text(kChatMessageTypeSystem, "sys"),
      MessageContent{kChatMessageTypeHuman, {TextContent{"look"}, ImageURLContent{"http://img", ""}}},
      MessageContent{kChatMessageTypeAI, {call}},
      MessageContent{kChatMessageTypeTool, {ToolCallResponse{"call_1", "read", "result"}}},
      Text(kChatMessageTypeGeneric, "g"),
  };
  ASSERT_TRUE(llm->GenerateContent(base::Background(), msgs).has_value());
  json m = LastBody()["messages"];
  EXPECT_EQ(m[0], json::parse(R"({"role":"system","content":"sys"})"));
  EXPECT_EQ(m[1]["content"], json::parse(R"([{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"http://img"}}])"));
  EXPECT_EQ(m[2], json::parse(R"({"role":"assistant","content":"","tool_calls":[{"id":"call_1","type":"function","function":{"name":"read","arguments":"{\"p\":1}"}}]})"));
  EXPECT_EQ(m[3], json::parse(R"({"role":"tool","content":"result","tool_call_id":"call_1"})"));
  EXPECT_EQ(m[4]["role"], "user");

  struct Case {
    MessageContent msg;
    std::string want;
  } cases[] = {
      {MessageContent{kChatMessageTypeTool, {ToolCallResponse{"a", "", "x"}, ToolCallResponse{"b", "", "y"}}},
       "expected exactly one part for role tool, got 2"},
      {MessageContent{kChatMessageTypeTool, {TextContent{"x"}}},
       "expected part of type ToolCallResponse for role tool, got llms.TextContent"},
      {MessageContent{"robot", {TextContent{"x"}}}, "role robot not supported"},
  };
  size_t sent = fake_.Requests().size();
  for (const auto& c : cases) {
    auto r = llm->GenerateContent(base::Background(), {c.msg});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().String(), c.want);
  }
  EXPECT_EQ(fake_.Requests().size(), sent);
}

TEST_F(OpenAIAdapterTest, AnswerWithToolCallsFillsFuncCall) {
  fake_.ReplyChat(json::parse(R"({"id":"c1","choices":[{"index":0,"finish_reason":"tool_calls","message":{"role":"assistant","content":"",
    "tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{}"}},{"id":"b","type":"function","function":{"name":"g","arguments":"{\"x\":1}"}}]}}],
    "usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})"));
  auto resp = Make()->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "x")});
  ASSERT_TRUE(resp.has_value());
  const auto& c = *(*resp)->Choices[0];
  ASSERT_EQ(c.ToolCalls.size(), 2u);
  EXPECT_EQ(c.ToolCalls[1].FunctionCall->Arguments, R"({"x":1})");
  ASSERT_TRUE(c.FuncCall);
  EXPECT_EQ(c.FuncCall->Name, "f");

  auto msg = Make()->Generate(base::Background(), {std::make_shared<definition::Message>(definition::Message{.Role = "user", .Content = "x"})});
  ASSERT_TRUE(msg.has_value());
  ASSERT_EQ((*msg)->ToolCalls.size(), 2u);
  EXPECT_EQ((*msg)->ToolCalls[0].Index, 0);
  EXPECT_EQ((*msg)->ToolCalls[1].Index, 1);
  EXPECT_EQ((*msg)->ToolCalls[1].ID, "b");
  EXPECT_EQ((*msg)->ResponseMeta.ID, "c1");
  EXPECT_EQ((*msg)->ResponseMeta.FinishReason, "tool_calls");
  EXPECT_EQ((*msg)->ResponseMeta.Usage.TotalTokens, 2);
}

TEST_F(OpenAIAdapterTest, StreamedAnswerGivesTextUsageAndStreamingCalls) {
  fake_.ReplyStream({FakeOpenAIService::ContentChunk("H"), FakeOpenAIService::ContentChunk("i"),
                     FakeOpenAIService::ContentChunk("", "stop"), FakeOpenAIService::UsageChunk(7, 2)});
  std::vector<std::string> seen;
  std::vector<CallOption> opts{[&](CallOptions& o) {
    o.StreamingFunc = [&](const base::Context&, std::string_view chunk) {
      seen.emplace_back(chunk);
      return base::Ok();
    };
  }};
  auto resp = Make()->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "x")}, opts);
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  const auto& c = *(*resp)->Choices[0];
  EXPECT_EQ(c.Content, "Hi");
  EXPECT_EQ(c.StopReason, "stop");
  EXPECT_EQ(std::any_cast<int>(c.GenerationInfo.at("PromptTokens")), 7);
  EXPECT_EQ(std::any_cast<int>(c.GenerationInfo.at("TotalTokens")), 9);
  EXPECT_EQ(seen, (std::vector<std::string>{"H", "i", ""}));
  json body = LastBody();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], json::parse(R"({"include_usage":true})"));
}

TEST_F(OpenAIAdapterTest, AzureFormUsesTheDeploymentPathAndApiKey) {
  auto llm = Make({WithAPIType(openaiclient::kAPITypeAzure), WithModel("m"), WithEmbeddingModel("e")});
  ASSERT_TRUE(llm->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "x")}).has_value());
  auto req = fake_.Requests().back();
  EXPECT_EQ(req.target, "/openai/deployments/m/chat/completions?api-version=2023-05-15");
  EXPECT_EQ(req.Header("api-key"), "k");
  EXPECT_FALSE(req.HasHeader("Authorization"));
}

TEST_F(OpenAIAdapterTest, StatusErrorCarriesTheServiceMessage) {
  fake_.ReplyError(429, "Rate limit reached");
  auto r = Make()->GenerateContent(base::Background(), {Text(kChatMessageTypeHuman, "x")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().String(), "API returned unexpected status code: 429: Rate limit reached");
  auto call = Make()->Call(base::Background(), "x");
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(call.error().String(), "API returned unexpected status code: 429: Rate limit reached");
}

TEST_F(OpenAIAdapterTest, Embeddings) {
  fake_.ReplyEmbeddings({{0.5f, 1.0f}, {2.0f}});
  auto out = Make({WithEmbeddingModel("emb")})->CreateEmbedding(base::Background(), {"a", "b", "c"});
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(out.Err->Is(ErrUnexpectedResponseLength));
  EXPECT_EQ(out.Vectors, (std::vector<std::vector<float>>{{0.5f, 1.0f}, {2.0f}}));
  EXPECT_EQ(fake_.Requests().back().path, "/embeddings");
  EXPECT_EQ(LastBody()["input"], json::array({"a", "b", "c"}));

  fake_.ReplyEmbeddings({{1.0f}});
  out = Make()->CreateEmbedding(base::Background(), {"a"});
  EXPECT_FALSE(out.Err);
  fake_.ReplyError(500, "down");
  out = Make()->CreateEmbedding(base::Background(), {"a"});
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->String(), "failed to create openai embeddings: API returned unexpected status code: 500: down");
}

TEST_F(OpenAIAdapterTest, GenerateConvertsMessagesAndLogsTheConversationAtDebugOnly) {
  using definition::Message;
  auto user = std::make_shared<Message>(Message{.Role = "user", .Content = "not sent"});
  user->MultiContent = {{"text", "SECRET_CODE one", nullptr}, {"text", "two", nullptr}};
  auto assistant = std::make_shared<Message>(Message{.Role = "assistant"});
  assistant->ToolCalls = {definition::ToolCall{.ID = "t1", .Type = "function", .Function = {"f", "{}"}}};
  auto tool = std::make_shared<Message>(Message{.Role = "tool", .Content = "out", .Name = "f", .ToolCallID = "t1"});
  std::vector<definition::MessagePtr> msgs{std::make_shared<Message>(Message{.Role = "system", .Content = "s"}), user,
                                           assistant, tool};
  {
    llms::testing::KitLogCapture info(0);
    ASSERT_TRUE(Make()->Generate(base::Background(), msgs).has_value());
    EXPECT_EQ(info.Count(common::logging::Level::Info, "SECRET_CODE"), 0);
    EXPECT_EQ(info.Count(common::logging::Level::Info, "openai chatMessages: 4 messages"), 1);
  }
  json m = LastBody()["messages"];
  EXPECT_EQ(m[0], json::parse(R"({"role":"system","content":"s"})"));
  EXPECT_EQ(m[1]["content"], json::parse(R"([{"type":"text","text":"SECRET_CODE one"},{"type":"text","text":"two"}])"));
  EXPECT_EQ(m[2], json::parse(R"({"role":"assistant","content":"","tool_calls":[{"id":"t1","type":"function","function":{"name":"f","arguments":"{}"}}]})"));
  EXPECT_EQ(m[3], json::parse(R"({"role":"tool","content":"out","name":"f","tool_call_id":"t1"})"));
  {
    llms::testing::KitLogCapture debug(-1);
    ASSERT_TRUE(Make()->Generate(base::Background(), msgs).has_value());
    EXPECT_EQ(debug.Count(common::logging::Level::Debug, "SECRET_CODE"), 1);
  }
}

TEST(OpenAIAdapterNew, SettingsFromTheEnvironmentAndOptions) {
  {
    ScopedEnv key("OPENAI_API_KEY", "env-key");
    ScopedEnv base("OPENAI_BASE_URL", "");
    ScopedEnv alt("OPENAI_API_BASE", "http://alt.example/v1");
    ScopedEnv model("OPENAI_MODEL", "env-model");
    ::setenv("OPENAI_BASE_URL", "", 1);  // present but empty
    auto llm = New();
    ASSERT_TRUE(llm.has_value());
    EXPECT_EQ((*llm)->client().baseURL(), openaiclient::kDefaultBaseURL);
    EXPECT_EQ((*llm)->client().Model, "env-model");
  }
  {
    ScopedEnv key("OPENAI_API_KEY", "env-key");
    ScopedEnv base("OPENAI_BASE_URL", nullptr);
    ScopedEnv alt("OPENAI_API_BASE", "http://alt.example/v1/");
    auto llm = New({WithModel("m")});
    ASSERT_TRUE(llm.has_value());
    EXPECT_EQ((*llm)->client().baseURL(), "http://alt.example/v1");
    EXPECT_EQ((*llm)->client().Model, "m");
  }
  ScopedEnv key("OPENAI_API_KEY", nullptr);
  struct Case {
    std::vector<Option> opts;
    const base::Error* want;  // null: accepted
  } cases[] = {
      {{}, &ErrMissingToken},
      {{WithToken("k"), WithAPIType(openaiclient::kAPITypeAzure)}, &ErrMissingAzureModel},
      {{WithToken("k"), WithAPIType(openaiclient::kAPITypeAzureAD), WithModel("m")}, &ErrMissingAzureEmbeddingModel},
      {{WithToken("k"), WithAPIType(openaiclient::kAPITypeAzure), WithAPIVersion("2024-01-01")}, nullptr},
      {{WithAPIType(openaiclient::kAPITypeAzure), WithModel("m"), WithEmbeddingModel("e")}, &ErrMissingToken},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto llm = New(cases[i].opts);
    if (cases[i].want == nullptr) {
      EXPECT_TRUE(llm.has_value()) << i;
    } else {
      ASSERT_FALSE(llm.has_value()) << i;
      EXPECT_TRUE(llm.error().Is(*cases[i].want)) << i << ": " << llm.error().String();
    }
  }
}

}  // namespace
}  // namespace kemor::agent_graph::llms::openai
