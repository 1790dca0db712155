// One agent model turn against the fake model service: the request, the streamed answer, the failure
// codes, the idle and whole-stream limits on a fake clock, notifications to the editor and telemetry.
#include "chat/agents/support/model_turn.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "auth/user_info.h"
#include "base/test_wait.h"
#include "common/remoting/client/test_servers.h"
#include "core/telemetry/reporter.h"
#include "ide/editor_link.h"
#include "remoting/remote_fixture.h"
#include "util/fake_flags.h"
#include "util/sysinfo.h"
#include "chat/chains/common/context_keys.h"
#include "config/client_cache.h"

namespace kemor::chat::agents::support {
namespace {

using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;
using nlohmann::json;
namespace ag = agent_graph::definition;
using namespace std::chrono_literals;

std::string Chunk(const json& delta, const json& finish = nullptr, const json& usage = nullptr) {
  json c{{"id", "chunk-id"}, {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
  if (!usage.is_null()) c["usage"] = usage;
  return FakeRemoteService::Envelope(c.dump());
}

std::string UsageOnly(const json& usage) {
  return FakeRemoteService::Envelope(json{{"id", "usage-id"}, {"choices", json::array()}, {"usage", usage}}.dump());
}

json ToolDelta(const std::string& id, const std::string& name, const std::string& args) {
  json fn{{"arguments", args}};
  if (!name.empty()) fn["name"] = name;
  json d{{"function", fn}};
  if (!id.empty()) d["id"] = id, d["type"] = "function";
  return json{{"tool_calls", json::array({d})}};
}

// Collects what the turn hands its consumer.
struct Consumer {
  std::mutex mu;
  std::vector<std::string> pieces;
  std::vector<std::string> events;
  std::vector<definition::ChatNotifications> notes;
  StreamingFunc content() {
    return [this](const base::Context&, const std::string& type, std::string_view c) {
      std::lock_guard lock(mu);
      pieces.push_back(type + ":" + std::string(c));
      return base::Status(base::Ok());
    };
  }
  ToolParsingCallback tools() {
    return [this](const base::Context&, const definition::ToolParseEvent& e) {
      std::lock_guard lock(mu);
      events.push_back(e.Type + "(" + (*e.ToolCall)["id"].get<std::string>() + ")");
    };
  }
  std::string Text() {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& p : pieces) {
      if (p.rfind("content:", 0) == 0) out += p.substr(8);
    }
    return out;
  }
};

class ModelTurn : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    static kemor::testing::TempDir home("kturnhome");
    ::setenv("KEMOR_HOME", home.Path().c_str(), 1);
    ::kemor::util::sysinfo::ResetMachineIdCache();
    flags_.stored["client.agent.output.max_token.rate"] = "0";
    namespace client = common::remoting::client;
    core::telemetry::LogReporter::Options o;
    o.client = std::make_shared<client::Client>(5s, std::make_shared<client::CurlTransport>(client::TransportSettings{}));
    o.build = [this](const std::string& method, const std::string& path, const std::string& body) -> base::Result<client::Request> {
      client::Request r;
      r.method = method;
      r.url = tel_.url(path);
      r.body = body;
      return r;
    };
    reporter_ = core::telemetry::InstallReporter(std::move(o));
  }
  void TearDown() override {
    base::SetClock(nullptr);
    core::telemetry::ResetReporterForTest();
    RemoteFixture::TearDown();
  }

  definition::AskParams Ask(const std::string& mode = "agent") {
    definition::AskParams a;
    a.requestId = "req-1";
    a.sessionId = "sess-1";
    a.stream = true;
    a.closeTypewriter = true;
    a.mode = mode;
    a.sessionType = "assistant";
    a.chatTask = "FREE_INPUT";
    a.passkey = "pk";
    return a;
  }

  struct Outcome {
    base::Result<ag::Message> msg;
    definition::RemoteChatAsk request;
  };
  Outcome Run(definition::AskParams ask, Consumer& c, const base::Context& ctx = base::Background(),
              const NotificationHandler& notes = nullptr) {
    ag::Message user;
    user.Role = "user";
    user.Content = "hello";
    auto fn = std::make_shared<agent_graph::llms::FunctionDefinition>();
    fn->Name = "read_file";
    fn->Description = "reads";
    auto req = BuildRemoteChatMessageParam(ctx, ask, {user}, {{"function", fn}}, ask.mode);
    EXPECT_TRUE(req);
    auto msg = SubscribeCommonAgentChat(ctx, ask, *req, c.content(), c.tools(), notes);
    return {std::move(msg), *req};
  }

  // Every telemetry record posted once at least n are queued.
  std::vector<json> Telemetry(size_t n) {
    (void)base::testing::Eventually([&] { return reporter_->Queued() >= n; });
    reporter_->summitAsyncReport();
    std::vector<json> out;
    for (const auto& m : tel_.requests()) {
      for (const auto& e : json::parse(m.body)) out.push_back(e);
    }
    return out;
  }
  static const json* Find(const std::vector<json>& events, const std::string& type) {
    for (const auto& e : events) {
      if (e["event_type"] == type) return &e;
    }
    return nullptr;
  }

  ::kemor::util::testing::FakeFlags flags_;
  testing_servers::HttpServer tel_;
  std::shared_ptr<core::telemetry::LogReporter> reporter_;
};

TEST_F(ModelTurn, PostsTheRequestAndCollectsTheAnswer) {
  SseScript s;
  s.Data(Chunk({{"content", "H"}}))
      .Data(Chunk({{"content", "i"}}))
      .Data(Chunk(json::object(), "stop"))
      .Data(UsageOnly({{"prompt_tokens", 11},
                       {"completion_tokens", 2},
                       {"total_tokens", 13},
                       {"completion_tokens_details", {{"reasoning_tokens", 1}}},
                       {"prompt_tokens_details", {{"cached_tokens", 5}}}}))
      .Data(FakeRemoteService::Envelope("[DONE]"))
      .Data("done", std::string("finish"));
  fake->SetModelStream(s);
  Consumer c;
  auto out = Run(Ask("chat"), c);
  ASSERT_TRUE(out.msg) << out.msg.error().String();
  const ag::Message& m = *out.msg;
  EXPECT_EQ(m.Role, "assistant");
  EXPECT_EQ(m.Content, "Hi");
  EXPECT_EQ(m.ResponseMeta.FinishReason, "stop");
  EXPECT_EQ(m.ResponseMeta.ID, "usage-id");
  EXPECT_EQ(m.ResponseMeta.Usage.PromptTokens, 11);
  EXPECT_EQ(m.ResponseMeta.Usage.CompletionTokens, 2);
  EXPECT_EQ(m.ResponseMeta.Usage.TotalTokens, 13);
  EXPECT_EQ(m.ResponseMeta.Usage.CompletionTokensDetails.ReasoningTokens, 1);
  EXPECT_EQ(m.ResponseMeta.Usage.PromptTokensDetails.CachedTokens, 5);
  EXPECT_EQ(m.Extra.at("callServerRequestId"), "req-1");
  EXPECT_EQ(c.Text(), "Hi");

  auto reqs = fake->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("FetchKeys"), "llm_model_result");
  EXPECT_EQ(reqs[0].Query("AgentId"), "agent_chat");
  EXPECT_EQ(reqs[0].Header("X-Request-ID"), "req-1");
  const std::string golden =
      R"({"request_id":"req-1","request_set_id":"req-1","chat_record_id":"req-1","stream":true,"chat_task":"FREE_INPUT",)"
      R"("image_urls":null,"is_reply":false,"is_retry":false,"session_id":"sess-1","code_language":"","source":0,)"
      R"("version":"3","chat_prompt":"","parameters":null,"morvu_user_type":")" +
      auth::GetUserType() +
      R"(","session_type":"assistant","agent_id":"agent_chat","task_id":"common_chat","model_config":{},)"
      R"("messages":[{"role":"user","content":"hello","response_meta":{"id":"","usage":{"prompt_tokens":0,)"
      R"("completion_tokens":0,"total_tokens":0,"completion_tokens_details":{"reasoning_tokens":0},)"
      R"("prompt_tokens_details":{"cached_tokens":0}}},"reasoning_content_signature":""}],)"
      R"("tools":[{"type":"function","function":{"name":"read_file","description":"reads"}}],"passkey":"pk","business":{}})";
  EXPECT_EQ(fake->DecodedBody(reqs[0]), golden);

  auto events = Telemetry(2);
  const json* request = Find(events, "chat-agent-request");
  const json* perf = Find(events, "chat-ai-developer-llm-performance");
  ASSERT_TRUE(request && perf);
  EXPECT_EQ((*request)["event_data"]["agent_id"], "agent_chat");
  EXPECT_EQ((*request)["event_data"]["is_vl"], "false");
  EXPECT_EQ((*request)["event_data"]["languages"], "[]");
  EXPECT_EQ((*perf)["event_data"]["total_tokens"], "13");
  EXPECT_EQ((*perf)["event_data"]["cached_tokens"], "5");
  EXPECT_EQ(RegisteredTypewriters() + RegisteredAskApplyWriters(), 0u);  // the chain is cleaned up
}

TEST_F(ModelTurn, ToolCallDeltasBecomeParseEventsAndRepairedArguments) {
  SseScript s;
  s.Data(Chunk(ToolDelta("a", "read_file", "{\"x\":")))
      .Data(Chunk(ToolDelta("", "", "1")))
      .Data(Chunk(ToolDelta("b", "grep_code", "")))
      .Data(Chunk(ToolDelta("c", "list_dir", "{ \"p\" : 1 }")))
      .Data("done", std::string("finish"));
  fake->SetModelStream(s);
  Consumer c;
  auto out = Run(Ask(), c);
  ASSERT_TRUE(out.msg) << out.msg.error().String();
  EXPECT_EQ(c.events, (std::vector<std::string>{"start(a)", "deltaParsing(a)", "end(a)", "start(b)", "end(b)", "start(c)"}));
  const auto& calls = out.msg->ToolCalls;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Function.Arguments, "{\"x\":1}");  // repaired
  EXPECT_EQ(calls[1].Function.Arguments, "{}");         // empty: no report
  EXPECT_EQ(calls[2].Function.Arguments, "{ \"p\" : 1 }");  // an object comes back byte for byte
  auto events = Telemetry(3);
  size_t fixes = 0;
  for (const auto& e : events) {
    if (e["event_type"] != "agent-tool-call-fix-arg") continue;
    ++fixes;
    EXPECT_EQ(e["event_data"]["tool_call_id"], "a");
    EXPECT_EQ(e["event_data"]["llm_request_id"], "req-1");
  }
  EXPECT_EQ(fixes, 1u);
}

TEST_F(ModelTurn, FailuresMapToUnifiedCodes) {
  const std::string queued =
      json{{"code", "x"},
           {"message", json{{"code", "y"}, {"message", json{{"isQueued", true}, {"queueCount", 3}}.dump()}}.dump()}}
          .dump();
  struct Case {
    const char* name;
    SseScript script;
    int64_t code;
  };
  auto status = [](const std::string& body, int st) {
    SseScript s;
    s.Data(Chunk({{"content", "part"}})).Data(FakeRemoteService::Envelope(body, st));
    return s;
  };
  std::vector<Case> cases;
  cases.push_back({"413", status("big", 413), 80411});
  cases.push_back({"503", status("busy", 503), 80500});
  cases.push_back({"429", status("slow", 429), 429});
  cases.push_back({"400 tool call", status(R"({"error":{"code":"invalid_parameter_error","message":"The tool call is not supported"}})", 400), 40505});
  cases.push_back({"400 other becomes 500", status(R"({"error":{"code":"other","message":"m"}})", 400), 500});
  cases.push_back({"queue", status(queued, 429), 10605});
  {
    SseScript s;
    s.Data(Chunk({{"content", "part"}})).Data("boom", std::string("error"));
    cases.push_back({"error event", s, 500});
  }
  {
    SseScript s;
    s.Status(502, "bad gateway");
    cases.push_back({"refused stream", s, 80500});
  }
  for (auto& c : cases) {
    fake->SetModelStream(c.script);
    Consumer consumer;
    auto out = Run(Ask(), consumer);
    ASSERT_FALSE(out.msg) << c.name;
    auto [u, ok] = core::errors::IsUnifiedError(out.msg.error());
    ASSERT_TRUE(ok) << c.name << ": " << out.msg.error().String();
    EXPECT_EQ(u->Code, c.code) << c.name;
    EXPECT_EQ(RegisteredTypewriters() + RegisteredAskApplyWriters(), 0u) << c.name;
  }
}

TEST_F(ModelTurn, CancelledTurnReturnsWhatItHasAndACrashFailsTheTurn) {
  {
    SseScript s;
    s.Data(Chunk({{"content", "partial"}})).Silence(30s);
    fake->SetModelStream(s);
    Consumer c;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto f = std::async(std::launch::async, [&] { return Run(Ask(), c, ctx); });
    ASSERT_TRUE(base::testing::Eventually([&] { return c.Text() == "partial"; }));
    cancel();
    auto out = f.get();
    ASSERT_TRUE(out.msg) << out.msg.error().String();
    EXPECT_EQ(out.msg->Content, "partial");
  }
  {
    SseScript s;
    s.Data(Chunk({{"content", "boom"}})).Data("done", std::string("finish"));
    fake->SetModelStream(s);
    definition::AskParams ask = Ask();
    ag::Message user;
    user.Role = "user";
    auto req = BuildRemoteChatMessageParam(base::Background(), ask, {user}, {}, ask.mode);
    ASSERT_TRUE(req);
    auto throwing = [](const base::Context&, const std::string&, std::string_view) -> base::Status {
      throw std::runtime_error("consumer crashed");
    };
    auto msg = SubscribeCommonAgentChat(base::Background(), ask, *req, throwing, nullptr, nullptr);
    ASSERT_FALSE(msg);
    auto [u, ok] = core::errors::IsUnifiedError(msg.error());
    ASSERT_TRUE(ok) << msg.error().String();
    EXPECT_EQ(u->Code, 500);
  }
}

class ModelTurnClock : public ModelTurn {
 protected:
  void SetUp() override {
    ModelTurn::SetUp();
    base::SetClock(clock_);
  }
  // Starts the turn, waits until `text` reached the consumer and the stream timers are armed.
  std::future<Outcome> StartAndWait(definition::AskParams ask, Consumer& c, const std::function<bool()>& ready) {
    auto f = std::async(std::launch::async, [this, ask, &c] { return Run(ask, c); });
    EXPECT_TRUE(base::testing::Eventually(ready));
    EXPECT_TRUE(clock_->WaitForTimers(2));
    return f;
  }
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

TEST_F(ModelTurnClock, SilencePastTheIdleLimitEndsTheTurnWithTheTextSoFar) {
  SseScript s;
  s.Data(Chunk({{"content", "so far"}})).Silence(30s);
  fake->SetModelStream(s);
  Consumer c;
  auto f = StartAndWait(Ask(), c, [&] { return c.Text() == "so far"; });
  clock_->Advance(56s);
  EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  clock_->Advance(1s);
  auto out = f.get();
  ASSERT_TRUE(out.msg) << out.msg.error().String();
  EXPECT_EQ(out.msg->Content, "so far");
}

TEST_F(ModelTurnClock, WholeStreamLimitFailsOrCutsACreateFileCall) {
  flags_.stored["client.agent.chat.client.timeout"] = "50";  // whole stream: 37 s, inside the idle limit
  ASSERT_EQ(AgentStreamTimeout(), base::Duration(37s));
  {
    SseScript s;
    s.Data(Chunk({{"content", "slow"}})).Silence(30s);
    fake->SetModelStream(s);
    Consumer c;
    auto f = StartAndWait(Ask(), c, [&] { return c.Text() == "slow"; });
    clock_->Advance(37s);
    auto out = f.get();
    ASSERT_FALSE(out.msg);
    auto [u, ok] = core::errors::IsUnifiedError(out.msg.error());
    ASSERT_TRUE(ok);
    EXPECT_EQ(u->Code, 80408);
    EXPECT_EQ(u->Details, std::vector<std::string>{"SseTimeoutErr"});
  }
  {
    SseScript s;
    s.Data(Chunk(ToolDelta("f", "create_file", "{\"file_path\":\"a.txt\",\"content\":\"par"))).Silence(30s);
    fake->SetModelStream(s);
    Consumer c;
    auto f = StartAndWait(Ask(), c, [&] {
      std::lock_guard lock(c.mu);
      return !c.events.empty();
    });
    clock_->Advance(37s);
    auto out = f.get();
    ASSERT_TRUE(out.msg) << out.msg.error().String();
    EXPECT_EQ(out.msg->ResponseMeta.FinishReason, "length");
    ASSERT_EQ(out.msg->ToolCalls.size(), 1u);
    EXPECT_EQ(out.msg->ToolCalls[0].Function.Name, "create_file");
  }
  auto events = Telemetry(1);
  const json* t = Find(events, "chat-zarn-timeout");
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)["event_data"]["timeout_config"], "171");
}

TEST_F(ModelTurn, NotificationsReachTheEditorOnceADayPerType) {
  kemor::testing::EditorLink link;
  ASSERT_TRUE(link.Ok());
  link.editor.Handle("chat/notification", [](const kemor::testing::Json&) { return kemor::testing::Json(nullptr); });
  auto notes = [](const std::string& type) {
    return FakeRemoteService::Envelope("[NOTIFICATIONS]#" +
                                       json{{"notifications", json::array({{{"notificationType", type}, {"extras", {{"text", "see #12"}}}}})}}.dump());
  };
  for (int round = 0; round < 2; ++round) {
    SseScript s;
    s.Data(notes("quota_warning")).Data(notes("ocr_converting_image")).Data(Chunk({{"content", "ok"}})).Data("done", std::string("finish"));
    fake->SetModelStream(s);
    Consumer c;
    auto out = Run(Ask(), c, link.Ctx());
    ASSERT_TRUE(out.msg) << out.msg.error().String();
  }
  std::vector<std::string> types;
  for (const auto& r : link.editor.Requests("chat/notification")) {
    const auto& p = r["params"];
    EXPECT_EQ(p["requestId"], "req-1");
    EXPECT_EQ(p["sessionId"], "sess-1");
    EXPECT_EQ(p["sessionType"], "assistant");
    for (const auto& n : p["notifications"]) {
      types.push_back(n["notificationType"]);
      EXPECT_EQ(n["extras"]["text"], "see #12");  // a '#' in the text does not cut the notification
    }
  }
  EXPECT_EQ(types, (std::vector<std::string>{"quota_warning", "ocr_converting_image", "ocr_converting_image"}));
  auto shown = config::PersistentCache()->GetNotificationTime("quota_warning");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->substr(11, 8), "00:00:00");  // the next local midnight
  EXPECT_FALSE(config::PersistentCache()->GetNotificationTime("ocr_converting_image").has_value());
}

TEST(ModelTurnHelpers, RequestFieldsAndOutputTokens) {
  ::kemor::util::testing::FakeFlags flags;
  definition::AskParams ask;
  ask.requestId = "r";
  ask.mode = "";
  ask.patches = definition::Patches{{"a.go", {}}};
  ag::Message retry;
  retry.Role = "tool";
  retry.Content = std::string("cut. ") + kRetryTokenSentence;
  ag::Message later;
  later.Role = "user";

  struct Case {
    const char* name;
    std::string rate;
    std::vector<ag::Message> transcript;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"rate 0, no retry sentence", "0", {later}, std::nullopt},
      {"rate 100", "100", {later}, 16384},
      {"retry sentence last", "0", {later, retry}, 24576},
      {"retry sentence not last", "0", {retry, later}, std::nullopt},
  };
  for (const auto& c : cases) {
    flags.stored["client.agent.output.max_token.rate"] = c.rate;
    definition::AskParams a = ask;
    auto r = BuildRemoteChatMessageParam(base::Background(), a, c.transcript, {}, a.mode);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->agent_id, "agent_common") << c.name;
    EXPECT_EQ(r->task_id, "common") << c.name;
    EXPECT_FALSE(r->metadata.has_value()) << c.name;  // no workspaceMeta: no metadata, no patches
    EXPECT_TRUE(r->patches.empty()) << c.name;
    if (c.want) {
      EXPECT_EQ(r->parameters.at("max_tokens"), *c.want) << c.name;
      EXPECT_EQ(r->parameters.at("max_new_tokens"), *c.want) << c.name;
      EXPECT_EQ(a.parameters.at("max_tokens"), *c.want) << c.name;  // stays with the ask for later turns
    } else {
      EXPECT_FALSE(r->parameters.contains("max_tokens")) << c.name;
    }
  }
  ask.workspaceMeta = json{{"file_count", 3}, {"languages", {"go"}}};
  ask.mode = "agent";
  auto r = BuildRemoteChatMessageParam(base::Background(), ask, {}, {}, ask.mode);
  ASSERT_TRUE(r && r->metadata);
  EXPECT_EQ(r->metadata->dump(), R"({"mode":"agent","workspace":{"file_count":3,"languages":["go"]}})");
  EXPECT_EQ(r->patches.size(), 1u);
}

TEST(ModelTurnHelpers, PreferredLanguageAndSchemaFilter) {
  struct Case {
    std::optional<std::string> value;
    std::string want;
  };
  const Case cases[] = {{std::nullopt, "English"}, {"", "English"}, {"ZH-CN", "中文"}, {"ja", "日本語"}, {"tlh", "tlh"}};
  for (const auto& c : cases) {
    base::Context ctx = base::Background();
    if (c.value) ctx = base::WithValue(ctx, chains::common::CtxKeyPreferredLanguage, *c.value);
    EXPECT_EQ(GetPreferredLanguage(ctx), c.want);
  }
  auto schema = std::make_shared<ag::Schema>();
  schema->Type = "object";
  schema->Properties["explanation"].Type = "string";
  schema->Properties["path"].Type = "string";
  schema->Required = {"explanation", "path", "explanation"};
  auto filtered = FilterExplanationFromParameters(schema);
  EXPECT_EQ(filtered->Properties.count("explanation"), 0u);
  EXPECT_EQ(filtered->Required, (std::vector<std::string>{"path", "explanation"}));
  EXPECT_EQ(schema->Properties.count("explanation"), 1u);  // the original is untouched
  EXPECT_EQ(FilterExplanationFromParameters(nullptr), nullptr);
}

TEST(ModelTurnHelpers, ThinkingModelAfterTheFirstToolCall) {
  struct Case {
    std::string key, source;
    int64_t calls;
    std::string want;
  };
  const Case cases[] = {
      {"lurvan_dravo_max_thinking", "system", 0, "lurvan_dravo_max_thinking"},
      {"lurvan_dravo_max_thinking", "system", 1, "lurvan_dravo_max"},
      {"lurvan_dravo_a_thinking_b_thinking", "system", 3, "lurvan_dravo_a_b"},
      {"lurvan_dravo_max_thinking", "user", 2, "lurvan_dravo_max_thinking"},
      {"other_max_thinking", "system", 2, "other_max_thinking"},
  };
  for (const auto& c : cases) {
    agent::ModelConfig m;
    m.Key = c.key;
    m.Source = c.source;
    EXPECT_EQ(UseNonThinkingAfterToolCalls(m, c.calls).Key, c.want) << c.key << " " << c.source << " " << c.calls;
  }
}

TEST(ModelTurnHelpers, BusinessStageMovesToProcessing) {
  auto info = std::make_shared<definition::BusinessInfo>();
  info->type = "wiki";
  info->stage = "start";
  base::Context ctx = base::WithValue(base::Background(), kKeyBusinessContext, BusinessCtx{info});
  definition::RemoteChatAsk first, second;
  FillBusinessAndTriggerProcessing(ctx, first);
  FillBusinessAndTriggerProcessing(ctx, second);
  EXPECT_EQ(first.business.stage, "start");
  EXPECT_EQ(second.business.stage, "processing");
  definition::RemoteChatAsk none;
  FillBusinessAndTriggerProcessing(base::Background(), none);
  EXPECT_EQ(none.business.type, "");
}

}  // namespace
}  // namespace kemor::chat::agents::support
