// The OpenAI-compatible client against a loopback fake of the service: request bodies, headers and URLs
// of each API type, whole and streamed chats, status errors, completions and embeddings.
#include "agent-graph/llms/openai/openaiclient/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "base/chan.h"
#include "common/remoting/client/http.h"
#include "support/test_http_server.h"

namespace kemor::agent_graph::llms::openai::openaiclient {
namespace {

using kemor::testing::Gate;
using kemor::testing::HttpReply;
using kemor::testing::SseScript;
using kemor::testing::TestHttpServer;
using nlohmann::json;

json Chunk(const json& delta, const json& finish = nullptr) {
  json c{{"index", 0}, {"delta", delta}};
  if (!finish.is_null()) c["finish_reason"] = finish;
  return json{{"id", "x"}, {"choices", json::array({c})}};
}

json Answer(const std::string& text) {
  return json{{"id", "chatcmpl-1"},
              {"choices", json::array({{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", text}}},
                                        {"finish_reason", "stop"}}})},
              {"usage", {{"prompt_tokens", 4}, {"completion_tokens", 1}, {"total_tokens", 5}}}};
}

class OpenAIClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  std::shared_ptr<Client> Make(const APIType& type, const std::string& base, std::string model = "gpt-x",
                               std::string org = "", std::string embeddingModel = "") {
    auto c = New("sk-secret", std::move(model), base, std::move(org), type, "2024-02-01", nullptr,
                 std::move(embeddingModel), nullptr);
    EXPECT_TRUE(c.has_value());
    return *c;
  }

  ChatRequest UserChat(const std::string& text) {
    ChatRequest r;
    auto m = std::make_shared<ChatMessage>();
    m->Role = "user";
    m->Content = text;
    r.Messages.push_back(m);
    return r;
  }

  TestHttpServer server_;
};

TEST_F(OpenAIClientTest, HeadersAndUrlsOfEachApiType) {
  struct Case {
    APIType type;
    std::string base;  // appended to the server's URL
    std::string org;
    std::string path;  // what the server must see
    std::string authHeader, authValue, otherHeader;
  };
  std::vector<Case> cases = {
      {kAPITypeOpenAI, "/v1/", "org-1", "/v1/chat/completions", "Authorization", "Bearer sk-secret", "api-key"},
      {kAPITypeAzure, "//", "", "/openai/deployments/gpt-x/chat/completions", "api-key", "sk-secret", "Authorization"},
      {kAPITypeAzureAD, "/", "", "/openai/deployments/gpt-x/chat/completions", "Authorization", "Bearer sk-secret",
       "api-key"},
  };
  server_.RoutePrefix("POST", "/", [](const auto&) { return HttpReply::Json(Answer("ok")); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    server_.ClearRequests();
    auto client = Make(c.type, server_.BaseUrl() + c.base, "gpt-x", c.org);
    auto resp = client->CreateChat(base::Background(), UserChat("hello"));
    ASSERT_TRUE(resp.has_value()) << resp.error().String();
    EXPECT_EQ(resp->Choices[0]->Message.Content, "ok");
    auto reqs = server_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, c.path);
    if (c.type != kAPITypeOpenAI) {
      EXPECT_EQ(reqs[0].Query("api-version").value_or(""), "2024-02-01");
    }
    EXPECT_EQ(reqs[0].Header(c.authHeader), c.authValue);
    EXPECT_FALSE(reqs[0].HasHeader(c.otherHeader));
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].Header("OpenAI-Organization"), c.org);
    EXPECT_EQ(reqs[0].HasHeader("OpenAI-Organization"), !c.org.empty());
  }
}

TEST_F(OpenAIClientTest, ChatBodyOfAPlainCall) {
  server_.Route("POST", "/chat/completions", HttpReply::Json(Answer("ok")));
  auto client = Make(kAPITypeOpenAI, server_.BaseUrl(), "");
  ChatRequest r = UserChat("hello");
  r.MaxTokens = 99;  // never sent
  r.Temperature = 0.5;
  Tool t;
  t.Type = "function";
  t.Function.Name = "read_file";
  r.Tools.push_back(t);
  ASSERT_TRUE(client->CreateChat(base::Background(), r).has_value());
  json body = server_.Requests().at(0).Json();
  EXPECT_EQ(body.dump(),
            R"({"messages":[{"content":"hello","role":"user"}],"model":"gpt-3.5-turbo","parallel_tool_calls":false,)"
            R"("temperature":0.5,"tools":[{"function":{"name":"read_file","parameters":null},"type":"function"}]})");
  // Key order on the wire follows the record.
  EXPECT_EQ(server_.Requests().at(0).body.substr(0, 40), R"({"model":"gpt-3.5-turbo","messages":[{"r)");
}

TEST_F(OpenAIClientTest, StreamedChatCollectsTextUsageAndToolCalls) {
  SseScript script;
  script.Data(Chunk({{"content", "H"}}).dump())
      .Data(Chunk({{"content", "i"}}).dump())
      .Data(Chunk({{"tool_calls", json::array({{{"id", "a"}, {"type", "function"},
                                                {"function", {{"name", "f"}, {"arguments", "{\"x\":"}}}}})}})
                .dump())
      .Data(Chunk({{"tool_calls", json::array({{{"function", {{"arguments", "1}"}}}}})}}).dump())
      .Data(Chunk(json::object(), "tool_calls").dump())
      .Data(json{{"choices", json::array()},
                 {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}}
                .dump())
      .Data("[DONE]");
  server_.Route("POST", "/chat/completions", HttpReply::Events(script));
  auto client = Make(kAPITypeOpenAI, server_.BaseUrl());
  ChatRequest r = UserChat("hello");
  std::vector<std::string> seen;
  r.StreamingFunc = [&](const base::Context&, std::string_view c) {
    seen.emplace_back(c);
    return base::Status(base::Ok());
  };
  auto resp = client->CreateChat(base::Background(), r);
  ASSERT_TRUE(resp.has_value()) << resp.error().String();
  const auto& choice = *resp->Choices.at(0);
  EXPECT_EQ(choice.Message.Content, "Hi");
  EXPECT_EQ(choice.FinishReason, "tool_calls");
  ASSERT_EQ(choice.Message.ToolCalls.size(), 1u);
  EXPECT_EQ(choice.Message.ToolCalls[0].Function.Arguments, "{\"x\":1}");
  EXPECT_EQ(resp->Usage.TotalTokens, 5);
  EXPECT_EQ(resp->Usage.PromptTokens, 3);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "H");
  EXPECT_EQ(json::parse(seen[3]).at(0).at("function").at("arguments"), "1}");
  EXPECT_EQ(seen[4], "");
  json body = server_.Requests().at(0).Json();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], json({{"include_usage", true}}));
}

TEST_F(OpenAIClientTest, HowAStreamCanEnd) {
  struct Case {
    std::string name;
    SseScript script;
    std::string error;  // "" for success
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"clean end without [DONE]", SseScript().Data(Chunk({{"content", "ab"}}).dump()), "", "ab"});
  cases.push_back({"connection dropped mid-stream",
                   SseScript().Data(Chunk({{"content", "ab"}}).dump()).Raw("data: {\"cho").Close(),
                   "error reading streaming response", ""});
  cases.push_back({"event-name line", SseScript().Data(Chunk({{"content", "a"}}).dump(), std::string("message")),
                   "error decoding streaming response", ""});
  cases.push_back({"line over 64 KiB", SseScript().Raw("data: " + std::string(70000, 'x') + "\n"),
                   "error reading streaming response", ""});
  auto client = Make(kAPITypeOpenAI, server_.BaseUrl());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("POST", "/chat/completions", HttpReply::Events(c.script));
    ChatRequest r = UserChat("x");
    r.StreamingFunc = [](const base::Context&, std::string_view) { return base::Status(base::Ok()); };
    auto resp = client->CreateChat(base::Background(), r);
    if (c.error.empty()) {
      ASSERT_TRUE(resp.has_value()) << resp.error().String();
      EXPECT_EQ(resp->Choices.at(0)->Message.Content, c.text);
    } else {
      ASSERT_FALSE(resp.has_value());
      EXPECT_NE(resp.error().String().find(c.error), std::string::npos) << resp.error().String();
    }
  }
}

TEST_F(OpenAIClientTest, EarlyEndReleasesTheReader) {
  auto gate = std::make_shared<Gate>();
  SseScript script;
  script.Data(Chunk({{"content", "a"}}).dump()).WaitGate(gate).Data(Chunk({{"content", "b"}}).dump());
  server_.Route("POST", "/chat/completions", HttpReply::Events(script));
  auto client = Make(kAPITypeOpenAI, server_.BaseUrl());

  // A failing streaming function ends the call while the service still holds the stream open.
  ChatRequest r = UserChat("x");
  r.StreamingFunc = [](const base::Context&, std::string_view) { return base::Status(base::Fail("no room")); };
  auto t0 = std::chrono::steady_clock::now();
  auto resp = client->CreateChat(base::Background(), r);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().String(), "streaming func returned an error: no room");

  // Cancelling the caller's context ends a silent stream with the context's error, not a partial answer.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ChatRequest r2 = UserChat("x");
  r2.StreamingFunc = [cancel = cancel](const base::Context&, std::string_view) {
    cancel();
    return base::Status(base::Ok());
  };
  auto resp2 = client->CreateChat(ctx, r2);
  ASSERT_FALSE(resp2.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  gate->Open();
}

TEST_F(OpenAIClientTest, StatusErrorsAndEmptyAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  std::vector<Case> cases = {
      {429, R"({"error":{"message":"Rate limit reached","type":"requests"}})",
       "API returned unexpected status code: 429: Rate limit reached"},
      {500, "upstream broke", "API returned unexpected status code: 500"},
      {201, R"({"id":"x"})", "API returned unexpected status code: 201: "},
      {200, R"({"id":"x","choices":[]})", "empty response"},
  };
  auto client = Make(kAPITypeOpenAI, server_.BaseUrl());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_.Route("POST", "/chat/completions", HttpReply::Text(c.body, c.status, "application/json"));
    for (bool streamed : {false, true}) {
      ChatRequest r = UserChat("x");
      if (streamed) r.StreamingFunc = [](const base::Context&, std::string_view) { return base::Status(base::Ok()); };
      auto resp = client->CreateChat(base::Background(), r);
      if (streamed && c.status == 200) continue;  // a body that is not a stream is read as one empty choice
      ASSERT_FALSE(resp.has_value());
      EXPECT_EQ(resp.error().String(), c.error);
      if (c.status != 200) {
        const APIError* api = resp.error().As<APIError>();
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api->StatusCode, c.status);
      }
    }
  }
  EXPECT_TRUE(client->CreateChat(base::Background(), UserChat("x")).error().Is(ErrEmptyResponse));
}

TEST_F(OpenAIClientTest, SendFailureIsReturned) {
  auto client = Make(kAPITypeOpenAI, "http://127.0.0.1:1");
  auto resp = client->CreateChat(base::Background(), UserChat("x"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().String().find("sk-secret"), std::string::npos);
}

TEST_F(OpenAIClientTest, CompletionIsAOneMessageChat) {
  server_.Route("POST", "/chat/completions", HttpReply::Json(Answer("done")));
  auto client = Make(kAPITypeOpenAI, server_.BaseUrl(), "m1");
  CompletionRequest r;
  r.Prompt = "say done";
  auto c = client->CreateCompletion(base::Background(), r);
  ASSERT_TRUE(c.has_value()) << c.error().String();
  EXPECT_EQ(c->Text, "done");
  json body = server_.Requests().at(0).Json();
  EXPECT_EQ(body["max_completion_tokens"], 2048);
  EXPECT_EQ(body["model"], "m1");
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"say done"}])"));
  EXPECT_FALSE(body.contains("stop"));
}

TEST_F(OpenAIClientTest, Embeddings) {
  server_.RoutePrefix("POST", "/", [](const auto&) {
    return HttpReply::Json({{"object", "list"},
                            {"data", json::array({{{"object", "embedding"}, {"embedding", {0.5, 1}}, {"index", 1}},
                                                  {{"object", "embedding"}, {"embedding", {2}}, {"index", 0}}})},
                            {"model", "e"},
                            {"usage", {{"prompt_tokens", 2}, {"total_tokens", 2}}}});
  });
  struct Case {
    std::string name;
    APIType type;
    std::string chatModel, embeddingModel, requestModel;
    std::string wantModel, wantPath;
  };
  std::vector<Case> cases = {
      {"request model kept when the client has a chat model", kAPITypeOpenAI, "gpt", "emb", "req", "req", "/embeddings"},
      {"no request model", kAPITypeOpenAI, "gpt", "emb", "", "text-embedding-ada-002", "/embeddings"},
      {"no chat model: the embedding model", kAPITypeOpenAI, "", "emb", "req", "emb", "/embeddings"},
      {"no models at all", kAPITypeOpenAI, "", "", "req", "text-embedding-ada-002", "/embeddings"},
      {"azure deployment", kAPITypeAzure, "", "emb-dep", "", "emb-dep", "/openai/deployments/emb-dep/embeddings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    auto client = Make(c.type, server_.BaseUrl(), c.chatModel, "", c.embeddingModel);
    auto v = client->CreateEmbedding(base::Background(), EmbeddingRequest{c.requestModel, {"a", "b"}});
    ASSERT_TRUE(v.has_value()) << v.error().String();
    EXPECT_EQ(*v, (std::vector<std::vector<float>>{{0.5f, 1.0f}, {2.0f}}));  // list order, not "index"
    auto req = server_.Requests().at(0);
    EXPECT_EQ(req.path, c.wantPath);
    EXPECT_EQ(req.Json(), json({{"model", c.wantModel}, {"input", {"a", "b"}}}));
  }
}

TEST_F(OpenAIClientTest, EmbeddingErrors) {
  auto client = Make(kAPITypeOpenAI, server_.BaseUrl());
  server_.Route("POST", "/embeddings", HttpReply::Json({{"data", json::array()}}));
  EXPECT_TRUE(client->CreateEmbedding(base::Background(), {"", {"a"}}).error().Is(ErrEmptyResponse));
  server_.Route("POST", "/embeddings", HttpReply::Text("not json", 200));
  EXPECT_EQ(client->CreateEmbedding(base::Background(), {"", {"a"}}).error().String().rfind("decode response: ", 0), 0u);
  server_.Route("POST", "/embeddings", HttpReply::Json({{"error", {{"message", "bad key"}}}}, 401));
  EXPECT_EQ(client->CreateEmbedding(base::Background(), {"", {"a"}}).error().String(),
            "API returned unexpected status code: 401: bad key");
  auto down = Make(kAPITypeOpenAI, "http://127.0.0.1:1");
  EXPECT_EQ(down->CreateEmbedding(base::Background(), {"", {"a"}}).error().String().rfind("send request: ", 0), 0u);
}

TEST(OpenAIClientNew, BaseUrlAndOptions) {
  auto c = New("k", "m", "https://h/v1//", "", kAPITypeOpenAI, "", nullptr, "", nullptr);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)->baseURL(), "https://h/v1/");  // one slash dropped
  EXPECT_EQ((*c)->buildURL("/chat/completions", "m"), "https://h/v1//chat/completions");

  auto d = New("k", "", "", "", kAPITypeOpenAI, "", nullptr, "", nullptr,
               {[](Client& cl) {
                  cl.Model = "from-option";
                  return base::Status(base::Ok());
                }});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ((*d)->baseURL(), kDefaultBaseURL);
  EXPECT_EQ((*d)->Model, "from-option");

  int ran = 0;
  auto e = New("k", "", "", "", kAPITypeOpenAI, "", nullptr, "", nullptr,
               {[](Client&) { return base::Status(base::Fail("bad option")); },
                [&ran](Client&) {
                  ++ran;
                  return base::Status(base::Ok());
                }});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().String(), "bad option");
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace kemor::agent_graph::llms::openai::openaiclient
