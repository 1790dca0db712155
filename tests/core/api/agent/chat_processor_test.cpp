// Chat turns through the chat methods, the chain set, the free chat chain and the chat processor, with
// the model service faked on loopback: the request sent, the chat answer events, the one finish of each
// way an answer ends, stops, likes, system events and retries.
#include <gmock/gmock.h>

#include <fstream>

#include "agent_fixture.h"
#include "base/test_wait.h"
#include "chat/chains/chat_service.h"
#include "chat/chains/stop/stop.h"
#include "chat/chatter.h"
#include "chat/task/chat_tasks.h"
#include "common/remoting/provider/provider.h"
#include "config/client_cache.h"
#include "config/env_config.h"
#include "core/telemetry/log_capture.h"
#include "core/telemetry/reporter.h"
#include "extension/filter/filter.h"
#include "prompt/engine.h"
#include "remoting/clients.h"
#include "remoting/message_encoding.h"
#include "remoting/remote_fixture.h"
#include "remoting/settings.h"
#include "support/fake_remote_service.h"
#include "util/flags.h"

namespace kemor::core::api::agent::testing {
namespace {

namespace chains = ::kemor::chat::chains;
using ::kemor::testing::FakeRemoteService;
using ::kemor::testing::SseScript;

class TimeoutFlags : public ::kemor::util::FlagSource {
 public:
  std::atomic<int64_t> timeout{285};
  int64_t GetIntConfigValue(std::string_view key, std::string_view scope, int64_t def) const override {
    return key == "chat.sse.timeout" && scope == "client" ? timeout.load() : def;
  }
};

std::string Delta(const std::string& content, const std::string& reasoning = "") {
  Json delta = {{"role", "assistant"}, {"content", content}};
  if (!reasoning.empty()) delta["reasoning_content"] = reasoning;
  Json chunk = {{"id", "c1"}, {"object", "chat.completion.chunk"},
                {"choices", Json::array({{{"index", 0}, {"delta", delta}}})}};
  return FakeRemoteService::Envelope(chunk.dump());
}
std::string Cumulative(const std::string& text) {
  return FakeRemoteService::Envelope(Json{{"output", {{"text", text}}}, {"request_id", "m1"}}.dump());
}

class ChatProcessorTurns : public AgentMethods {
 protected:
  void SetUp() override {
    AgentMethods::SetUp();
    ASSERT_TRUE(prompt::InitializeRepo());
    FakeRemoteService::Options o;
    o.app_code = "tcod";
    o.app_salt = "TESTSALT0123456789abcdefghijklmn";
    o.encode = [](std::string_view b) { return remoting::EncodeMessage(b); };
    o.decode = [](std::string_view t) { return remoting::DecodeMessage(t).value_or(""); };
    fake_ = std::make_unique<FakeRemoteService>(o);
    ASSERT_TRUE(fake_->Start());
    Json env = {{"remote_config",
                 {{"login_url", "https://login.example.test/device/selectAccounts"},
                  {"big_model_endpoint", fake_->Endpoint()},
                  {"message_encode", "1"}}},
                {"remoting_config", {{"app_code", "tcod"}, {"app_salt", "TESTSALT0123456789abcdefghijklmn"}}}};
    std::ofstream(dir_ / "env.json") << env.dump(2);
    config::ResetEnvConfigState();
    config::loadEnvConfigFrom((dir_ / "env.json").string());
    config::ConfigureRemoteConfig();
    ASSERT_TRUE(remoting::LoadSettingsFrom((dir_ / "env.json").string()));
    config::SetPersistentCache(std::make_shared<config::PersistentCacheManager>((dir_ / "cache.json").string()));
    auth_ = std::make_shared<remoting::testing::TestAuthProvider>();
    common::remoting::provider::SetAuthProvider(auth_);
    remoting::ResetClientManagerForTest();
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});
    ::kemor::util::SetFlagSource(&flags_);
    chains::SetChatService(chains::InitializeChatService());
    ::kemor::chat::InstallChatter();
    core::telemetry::LogReporter::Options ro;
    ro.build = [this](const std::string&, const std::string&, const std::string& body)
        -> base::Result<common::remoting::client::Request> {
      std::lock_guard lk(batchMu_);
      batches_.push_back(body);
      return base::Fail("kept by the test");
    };
    reporter_ = core::telemetry::InstallReporter(std::move(ro));
  }
  void TearDown() override {
    ::kemor::chat::UninstallChatter();
    ::kemor::chat::SetChatStreamIdlePeriod(std::chrono::seconds(57));
    chains::SetChatService(nullptr);
    ::kemor::util::SetFlagSource(nullptr);
    core::telemetry::ResetReporterForTest();
    fake_->Stop();
    config::ResetEnvConfigState();
    config::SetPersistentCache(nullptr);
    AgentMethods::TearDown();
  }

  static Json FreeAsk(const std::string& requestId, const std::string& question = "hello") {
    return {{"requestId", requestId}, {"sessionId", "s1"},     {"sessionType", "chat"},
            {"mode", "chat"},         {"chatTask", "FREE_INPUT"}, {"questionText", question},
            {"stream", true},         {"chatContext", {{"text", question}}}, {"extra", Json::object()}};
  }
  std::vector<RecordingServer::ToClient> SentOf(const std::string& method, const std::string& requestId) {
    std::vector<RecordingServer::ToClient> out;
    for (auto& s : rec_->Sent()) {
      if (s.method == method && s.params.value("requestId", "") == requestId) out.push_back(s);
    }
    return out;
  }
  // The finishes of the request once the turn ended (its chat/ask task has returned).
  std::vector<RecordingServer::ToClient> Finishes(const std::string& requestId) {
    (void)base::testing::Eventually([&] { return !SentOf("chat/finish", requestId).empty(); });
    (void)base::testing::Eventually([&] { return ::kemor::chat::LiveRequestCount() == 0; });
    return SentOf("chat/finish", requestId);
  }
  std::string Answers(const std::string& requestId) {
    std::string out;
    for (auto& a : SentOf("chat/answer", requestId)) out += a.params["text"].get<std::string>();
    return out;
  }
  db::ChatRecord Record(const std::string& session, const std::string& requestId) {
    db::ChatRecord key;
    key.sessionId = session;
    key.requestId = requestId;
    auto r = db::ChatRecordTemplate()->GetChat(key);
    return r ? *r : db::ChatRecord{};
  }
  // The streamed requests to a service, less the background title requests of a new session.
  std::vector<::kemor::testing::RecordedRequest> ChatRequests(const std::string& service) {
    std::vector<::kemor::testing::RecordedRequest> out;
    for (auto& r : fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/" + service)) {
      Json b = Json::parse(fake_->DecodedBody(r), nullptr, false);
      if (!b.is_object() || b.value("task_id", "") != "agent_summary") out.push_back(std::move(r));
    }
    return out;
  }
  Json SentBody(const std::string& service) {
    auto reqs = ChatRequests(service);
    if (reqs.empty()) return Json();
    return Json::parse(fake_->DecodedBody(reqs.back()), nullptr, false);
  }
  // The reported events of that type.
  std::vector<Json> Events(const std::string& type) {
    std::vector<Json> out;
    (void)base::testing::Eventually([&] {
      reporter_->summitAsyncReport();
      std::lock_guard lk(batchMu_);
      out.clear();
      for (const auto& b : batches_) {
        Json batch = Json::parse(b, nullptr, false);
        if (!batch.is_array()) continue;
        for (const auto& e : batch) {
          if (e.value("event_type", "") == type) out.push_back(e);
        }
      }
      return !out.empty();
    });
    return out;
  }

  std::unique_ptr<FakeRemoteService> fake_;
  std::shared_ptr<remoting::testing::TestAuthProvider> auth_;
  TimeoutFlags flags_;
  std::shared_ptr<core::telemetry::LogReporter> reporter_;
  std::mutex batchMu_;
  std::vector<std::string> batches_;
};

TEST_F(ChatProcessorTurns, FreeChatStreamsDeltasAndFinishesOnce) {
  SseScript s;
  s.Data(Delta("Hel")).Data(Delta("lo")).Data(Delta(" world")).Data("[DONE]", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_generation", s);
  EXPECT_EQ(Result("chat/ask", FreeAsk("f1"))["success"], true);
  auto finishes = Finishes("f1");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].params["reason"], "success");
  EXPECT_EQ(finishes[0].params["statusCode"], 200);
  EXPECT_EQ(finishes[0].params["Canceled"], false);
  EXPECT_EQ(Answers("f1"), "Hello world");

  auto reqs = ChatRequests("agent_chat_generation");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("FetchKeys"), "llm_model_result");
  EXPECT_EQ(reqs[0].Query("AgentId"), "agent_common");
  Json body = SentBody("agent_chat_generation");
  EXPECT_EQ(body["task_id"], "common");
  EXPECT_EQ(body["agent_id"], "agent_common");
  ASSERT_EQ(body["messages"].size(), 2u) << body.dump();
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_FALSE(body["messages"][0]["content"].get<std::string>().empty());
  EXPECT_EQ(body["messages"][1]["role"], "user");
  EXPECT_EQ(body["messages"][1]["content"], "hello");

  Json session = Result("chat/getSessionById", {{"sessionId", "s1"}});
  ASSERT_EQ(session["chatRecords"].size(), 1u) << session.dump();
  EXPECT_EQ(session["chatRecords"][0]["answer"], "Hello world");
  EXPECT_EQ(session["chatRecords"][0]["finishStatus"], 0);
  EXPECT_EQ(::kemor::chat::LiveAnswerBufferCount(), 0u);
  EXPECT_EQ(::kemor::chat::LiveDecoratorCount(), 0u);
}

TEST_F(ChatProcessorTurns, TokenUsageOfAChunkIsLogged) {
  auto& logs = ::kemor::testlog::LogCapture::Get();
  logs.Clear();
  Json usage = {{"completion_tokens", 3}, {"prompt_tokens", 5}, {"total_tokens", 8},
                {"prompt_tokens_details", {{"cached_tokens", 2}}}};
  SseScript s;
  s.Data(Delta("a")).Data(FakeRemoteService::Envelope(FakeRemoteService::ChunkBody("b", nullptr, usage)))
      .Data("x", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_generation", s);
  Result("chat/ask", FreeAsk("u1"));
  ASSERT_EQ(Finishes("u1").size(), 1u);
  EXPECT_EQ(Answers("u1"), "ab");
  ASSERT_TRUE(logs.WaitFor("INFO [TOKEN_USAGE]: "));
  std::vector<std::string> lines;
  for (const auto& l : logs.Lines()) {
    if (l.find("[TOKEN_USAGE]") != std::string::npos) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 1u);  // the chunk without usage logs nothing
  Json info = Json::parse(lines[0].substr(lines[0].find('{')), nullptr, false);
  EXPECT_EQ(info, Json({{"request_id", "u1"}, {"completion_tokens", 3}, {"prompt_tokens", 5}, {"total_tokens", 8},
                        {"cached_tokens", 2}}))
      << lines[0];
}

TEST_F(ChatProcessorTurns, TheQuestionIsLoggedAtDebugLevelOnly) {
  auto& logs = ::kemor::testlog::LogCapture::Get();
  logs.Clear();
  const std::string question = "my-private-question-7";
  fake_->SetModelStreamFor("agent_chat_generation", SseScript().Data(FakeRemoteService::Envelope("bad gateway", 502)));
  Result("chat/ask", FreeAsk("pq1", question));
  ASSERT_EQ(Finishes("pq1").size(), 1u);
  ASSERT_TRUE(logs.WaitFor("ERROR Request to api \"chat_ask\" failed."));
  for (const auto& l : logs.Lines()) {
    if (l.rfind("DEBUG ", 0) == 0) continue;
    EXPECT_EQ(l.find(question), std::string::npos) << l;
  }
}

TEST_F(ChatProcessorTurns, CodeTaskGoesToChatAskWithoutMessages) {
  SseScript s;
  s.Data(Cumulative("Hel")).Data(Cumulative("Hello")).Data(Cumulative("Hello world")).Data("x", std::string("finish"));
  fake_->SetModelStreamFor("chat_ask", s);
  Json ask = FreeAsk("e1", "explain");
  ask["chatTask"] = "EXPLAIN_CODE";
  ask["chatContext"] = {{"text", "explain"}, {"code", "int x;"}, {"fileCode", "int x;"}, {"filePath", "/w/a.c"}};
  EXPECT_EQ(Result("chat/ask", ask)["success"], true);
  ASSERT_EQ(Finishes("e1").size(), 1u);
  EXPECT_EQ(Answers("e1"), "Hello world");
  auto reqs = fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/chat_ask");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].Query("AgentId").has_value());
  Json body = SentBody("chat_ask");
  EXPECT_FALSE(body.contains("messages")) << body.dump();
  EXPECT_EQ(body["chat_task"], "EXPLAIN_CODE");
  EXPECT_EQ(body["task_id"], "common_chat");
}

TEST_F(ChatProcessorTurns, ReasoningComesFirstAndIsStored) {
  SseScript s;
  s.Data(Delta("", "think ")).Data(Delta("", "more")).Data(Delta("Answer")).Data(Delta("", "late")).Data("x", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_generation", s);
  Result("chat/ask", FreeAsk("t1"));
  ASSERT_EQ(Finishes("t1").size(), 1u);
  auto thinks = SentOf("chat/think", "t1");
  ASSERT_EQ(thinks.size(), 3u);
  EXPECT_EQ(thinks[0].params["step"], "start");
  EXPECT_EQ(thinks[0].params["text"], "think ");
  EXPECT_EQ(thinks[1].params["text"], "more");
  EXPECT_EQ(thinks[2].params["step"], "done");
  EXPECT_EQ(thinks[2].params["text"], "");
  EXPECT_EQ(Answers("t1"), "Answer");
  // The think messages all went out before the first answer piece.
  auto sent = rec_->Sent();
  size_t lastThink = 0, firstAnswer = sent.size();
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].method == "chat/think") lastThink = i;
    if (sent[i].method == "chat/answer" && firstAnswer == sent.size()) firstAnswer = i;
  }
  EXPECT_LT(lastThink, firstAnswer);
  EXPECT_EQ(Record("s1", "t1").reasoningContent, "think more");
}

TEST_F(ChatProcessorTurns, TimeoutFinishesOnceWith408) {
  flags_.timeout = 2;
  SseScript s;
  s.Silence(std::chrono::seconds(10));
  fake_->SetModelStreamFor("agent_chat_generation", s);
  Result("chat/ask", FreeAsk("to1"));
  auto finishes = Finishes("to1");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].params["statusCode"], 408);
  EXPECT_EQ(finishes[0].params["reason"], "{\"Chat timeout\"}");
  auto rec = Record("s1", "to1");
  EXPECT_EQ(rec.finishStatus, 1);
  EXPECT_EQ(rec.errorResult, "timeout");
  auto events = Events("chat-zarn-timeout");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["event_data"]["timeout_config"], "2") << events[0].dump();
}

TEST_F(ChatProcessorTurns, EveryFailedEndFinishesOnce) {
  ::kemor::chat::SetChatStreamIdlePeriod(std::chrono::milliseconds(300));
  struct Case {
    std::string name;
    SseScript script;
    int64_t code;
    std::string errorPrefix;
  };
  std::vector<Case> cases;
  cases.push_back({"end without finish", SseScript().Data(Delta("part")), 500, "chatError:"});
  cases.push_back({"error event", SseScript().Data(Delta("part")).Data("boom", std::string("error")).Silence(std::chrono::seconds(5)),
                   500, "sse error"});
  cases.push_back({"idle finish", SseScript().Data(Delta("part")).Silence(std::chrono::seconds(5)), 500, "chatError:"});
  cases.push_back({"status error", SseScript().Data(FakeRemoteService::Envelope("bad gateway", 502)), 502, "bad gateway"});
  int n = 0;
  for (auto& c : cases) {
    const std::string id = "err" + std::to_string(++n);
    fake_->SetModelStreamFor("agent_chat_generation", c.script);
    Result("chat/ask", FreeAsk(id));
    auto finishes = Finishes(id);
    ASSERT_EQ(finishes.size(), 1u) << c.name;
    EXPECT_EQ(finishes[0].params["statusCode"], c.code) << c.name;
    auto rec = Record("s1", id);
    EXPECT_EQ(rec.finishStatus, 1) << c.name;
    EXPECT_EQ(rec.errorResult.rfind(c.errorPrefix, 0), 0u) << c.name << ": " << rec.errorResult;
    EXPECT_EQ(::kemor::chat::LiveAnswerBufferCount(), 0u) << c.name;
    EXPECT_EQ(::kemor::chat::LiveDecoratorCount(), 0u) << c.name;
  }
}

TEST_F(ChatProcessorTurns, StopMidStreamKeepsTheTextSoFar) {
  auto gate = std::make_shared<::kemor::testing::Gate>();
  SseScript s;
  s.Data(Delta("Hel")).WaitGate(gate).Data(Delta("lo")).Data("x", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_generation", s);
  Json ask = FreeAsk("st1");
  Result("chat/ask", ask);
  ASSERT_TRUE(base::testing::Eventually([&] { return Answers("st1") == "Hel"; }));
  Json r = Result("chat/stop", {{"sessionId", "s1"}, {"requestId", "st1"}});
  EXPECT_EQ(r["isSuccess"], true);
  gate->Open();
  auto finishes = Finishes("st1");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].params["reason"], "success");
  EXPECT_EQ(finishes[0].params["statusCode"], 200);
  EXPECT_EQ(finishes[0].params["Canceled"], true);
  auto rec = Record("s1", "st1");
  EXPECT_EQ(rec.answer, "Hel");
  EXPECT_EQ(rec.finishStatus, 0);
  chains::stop::StopRequest().Delete("st1");

  // A request the processor never saw gets no finish.
  Result("chat/stop", {{"sessionId", "s1"}, {"requestId", "never"}});
  EXPECT_TRUE(SentOf("chat/finish", "never").empty());
}

TEST_F(ChatProcessorTurns, AStopAfterTheAnswerStillFinishesAsCanceled) {
  SseScript s;
  s.Data(Delta("done")).Data("x", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_generation", s);
  Result("chat/ask", FreeAsk("late1"));
  ASSERT_EQ(Finishes("late1").size(), 1u);
  EXPECT_TRUE(::kemor::chat::IsRequestRegistered("late1"));
  // Each stop of a recently finished request answers with its own canceled finish; the stored
  // answer stays as it was.
  for (int i = 0; i < 2; ++i) Result("chat/stop", {{"sessionId", "s1"}, {"requestId", "late1"}});
  auto finishes = SentOf("chat/finish", "late1");
  ASSERT_EQ(finishes.size(), 3u);
  EXPECT_EQ(finishes[1].params["Canceled"], true);
  EXPECT_EQ(finishes[2].params["Canceled"], true);
  EXPECT_EQ(Record("s1", "late1").answer, "done");
  chains::stop::StopRequest().Delete("late1");
}

TEST_F(ChatProcessorTurns, NoticesInTheStreamAreNotAnswerText) {
  const Json notices = {{"notifications", Json::array({{{"notificationType", "ocr_converting_image"},
                                                        {"isHighestTier", false},
                                                        {"extras", Json::object()}}})}};
  SseScript s;
  s.Data(Delta("text")).Data(FakeRemoteService::Envelope("[NOTIFICATIONS]#" + notices.dump())).Data("x", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_generation", s);
  Result("chat/ask", FreeAsk("n1"));
  ASSERT_EQ(Finishes("n1").size(), 1u);
  EXPECT_EQ(Answers("n1"), "text");
  auto sent = SentOf("chat/notification", "n1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params["sessionType"], "chat");
  EXPECT_EQ(sent[0].params["notifications"][0]["notificationType"], "ocr_converting_image");
}

TEST_F(ChatProcessorTurns, ARequestThatCannotBeBuiltIsNotSent) {
  auth_->user_id.clear();  // the service request cannot be signed
  Result("chat/ask", FreeAsk("nb1"));
  ASSERT_TRUE(base::testing::Eventually([&] { return ::kemor::chat::LiveRequestCount() == 0 && !SentOf("chat/finish", "nb1").empty(); }));
  EXPECT_TRUE(ChatRequests("agent_chat_generation").empty());
  EXPECT_TRUE(SentOf("chat/answer", "nb1").empty());
  auto finishes = SentOf("chat/finish", "nb1");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].params["statusCode"], 500);
}

TEST_F(ChatProcessorTurns, LikeReportsTheRemoteOutcomeAndStoresLocally) {
  AddSession("s1", "u1", "file:///w");
  AddRecord("s1", "r1");
  struct Case {
    int status;
    bool success;
  };
  for (auto c : {Case{500, false}, Case{200, true}}) {
    fake_->SetModelInvokeFor("chat_like", Json{{"RequestId", "trace-1"}}, c.status);
    Json r = Result("chat/like", {{"sessionId", "s1"}, {"requestId", "r1"}, {"like", 1}});
    EXPECT_EQ(r["isSuccess"], c.success) << c.status;
    EXPECT_EQ(r["requestId"], "r1");
    EXPECT_EQ(Record("s1", "r1").likeStatus, 1);
  }
  auto reqs = fake_->server().RequestsTo("/algo/api/v2/service/pro/invoke/chat_like");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Query("FetchKeys"), "result");
  Json body = Json::parse(fake_->DecodedBody(reqs[0]), nullptr, false);
  EXPECT_EQ(body, Json({{"request_id", "r1"}, {"session_id", "s1"}, {"like", 1}})) << fake_->DecodedBody(reqs[0]);
}

TEST_F(ChatProcessorTurns, SystemEventCreatesARecordOfTheEvent) {
  AddSession("s1", "u1", "file:///w");
  fake_->SetModelInvokeFor("chat_system_event", Json::object(), 200);
  Json r = Result("chat/systemEvent", {{"sessionId", "s1"}, {"requestId", "ev1"}, {"systemEvent", "CLEAR_HISTORY"}});
  EXPECT_EQ(r["isSuccess"], true);
  EXPECT_EQ(Record("s1", "ev1").chatTask, "CLEAR_HISTORY");
  auto reqs = fake_->server().RequestsTo("/algo/api/v2/service/pro/invoke/chat_system_event");
  ASSERT_EQ(reqs.size(), 1u);
  Json body = Json::parse(fake_->DecodedBody(reqs[0]), nullptr, false);
  EXPECT_EQ(body["system_event"], "CLEAR_HISTORY");
}

TEST_F(ChatProcessorTurns, RetrySendsAFreshSeedAndTemperatureOne) {
  SseScript s;
  s.Data(Delta("again")).Data("x", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_generation", s);
  Result("chat/ask", FreeAsk("rt1", "first question"));
  ASSERT_EQ(Finishes("rt1").size(), 1u);
  Json ask = FreeAsk("rt2", " Retry ");
  ask["parameters"] = {{"top_k", 3}};
  Result("chat/ask", ask);
  ASSERT_EQ(Finishes("rt2").size(), 1u);
  Json body = SentBody("agent_chat_generation");
  ASSERT_TRUE(body["parameters"].is_object()) << body.dump();
  EXPECT_EQ(body["parameters"].size(), 2u);
  const int64_t seed = body["parameters"]["seed"].get<int64_t>();
  EXPECT_GE(seed, 0);
  EXPECT_LT(seed, 10000);
  EXPECT_DOUBLE_EQ(body["parameters"]["temperature"].get<double>(), 1.0);
  EXPECT_EQ(body["is_retry"], true);
  EXPECT_EQ(body["messages"].back()["content"], "first question");
}

TEST_F(ChatProcessorTurns, FollowUpsOfAChineseExplanation) {
  SseScript s;
  s.Data(Cumulative("这段代码")).Data(Cumulative("这段代码定义了一个变量。")).Data("x", std::string("finish"));
  fake_->SetModelStreamFor("chat_ask", s);
  Json ask = FreeAsk("zh1", "解释代码");
  ask["chatTask"] = "EXPLAIN_CODE";
  ask["chatContext"] = {{"text", "解释代码"}, {"code", "int x;"}, {"fileCode", "int x;"}, {"filePath", "/w/a.c"}};
  Result("chat/ask", ask);
  ASSERT_EQ(Finishes("zh1").size(), 1u);
  Json r = Result("chat/replyRequest", {{"requestId", "zh1"}, {"sessionId", "s1"}});
  EXPECT_EQ(r["isSuccess"], true);
  namespace task = ::kemor::chat::task;
  std::vector<std::string> got;
  for (const auto& t : r["displayTasks"]) got.push_back(t.value("displayEnText", "") + "|" + t.value("prompt", ""));
  std::vector<std::string> want;
  for (const auto* t : {&task::USE_ENGLISH_TASK, &task::CONCISE_TASK, &task::DETAIL_TASK}) {
    want.push_back(t->displayEnText + "|" + t->prompt);
  }
  EXPECT_EQ(got, want) << r.dump();
}

TEST_F(ChatProcessorTurns, SynchronousAnswersAndTheirFailures) {
  auto wrap = [](const Json& outputs) { return Json{{"result", {{"body", Json{{"outputs", outputs}}.dump()}}}}; };
  struct Case {
    std::string name;
    Json reply;
    int status;
    bool success;
    std::string error;
  };
  const Case cases[] = {
      {"answer", wrap({{"llm_model_result", Json{{"text", "hi"}}.dump()}}), 200, true, ""},
      {"message", wrap({{"message", "quota"}}), 200, false, "Chat inner response outputs: quota"},
      {"neither", wrap(Json::object()), 200, false, "Chat inner response outputs: unknown issue"},
      {"result not an object", Json{{"result", "x"}}, 200, false, "chat response missing result field"},
      {"body not JSON", Json{{"result", {{"body", "{"}}}}, 200, false, "failed to parse inner chat response"},
      {"no outputs", Json{{"result", {{"body", "{}"}}}}, 200, false, "chat inner response missing outputs field"},
      {"status", Json::object(), 503, false, "failed to send chat"},
  };
  auto proc = server_->GetDefaultProcessor();
  ASSERT_TRUE(proc);
  int n = 0;
  for (const auto& c : cases) {
    fake_->SetModelInvokeFor("agent_chat_generation", c.reply, c.status);
    definition::AskParams ask = FreeAsk("sync" + std::to_string(++n)).get<definition::AskParams>();
    ask.stream = false;
    auto r = proc->Ask(tr::WithClient(base::Background(), client_), ask);
    EXPECT_EQ(r.isSuccess, c.success) << c.name;
    EXPECT_EQ(r.ErrorMsg, c.error) << c.name;
    if (c.success) EXPECT_EQ(r.answer.at("text"), "hi") << c.name;
    // A synchronous answer sends no chat events.
    EXPECT_TRUE(SentOf("chat/answer", ask.requestId).empty()) << c.name;
    EXPECT_TRUE(SentOf("chat/finish", ask.requestId).empty()) << c.name;
  }
  auto reqs = fake_->server().RequestsTo("/algo/api/v2/service/pro/invoke/agent_chat_generation");
  ASSERT_EQ(reqs.size(), std::size(cases));
  EXPECT_EQ(reqs[0].Query("FetchKeys"), "llm_model_result");
}

TEST_F(ChatProcessorTurns, AnAskTheFilterBlockedIsNotSent) {
  ::kemor::extension::filter::SetFilterStatus("b1", "blocked");
  definition::AskParams ask = FreeAsk("b1").get<definition::AskParams>();
  auto proc = server_->GetDefaultProcessor();
  ASSERT_TRUE(proc);
  auto r = proc->Ask(tr::WithClient(base::Background(), client_), ask);
  EXPECT_FALSE(r.isSuccess);
  EXPECT_EQ(r.status, "blocked");
  EXPECT_TRUE(ChatRequests("agent_chat_generation").empty());
  EXPECT_TRUE(SentOf("chat/finish", "b1").empty());
  ::kemor::extension::filter::RemoveFilterStatus("b1");
}

}  // namespace
}  // namespace kemor::core::api::agent::testing
