// The chat methods through the method registry: the ask and its background turn, stop against a running
// turn, and the session, feedback, notice and code-change methods against the chat database.
#include <gmock/gmock.h>

#include <fstream>

#include "agent_fixture.h"
#include "base/chan.h"
#include "agent-manager/server/server.h"
#include "chat/agents/support/agent_host.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/default_chat_handler.h"
#include "chat/agents/support/response_handler.h"
#include "chat/agents/support/tool_status.h"
#include "chat/chains/chat_service.h"
#include "chat/chatter.h"
#include "chat/chains/common/context_keys.h"
#include "chat/chains/stop/stop.h"
#include "chat/util/model_config.h"
#include "support/test_agent.h"

namespace kemor::core::api::agent::testing {
namespace {

namespace chains = ::kemor::chat::chains;
namespace support = ::kemor::chat::agents::support;

// A chat service whose Ask reports that it started, waits in the model queue until stopped or released,
// and checks its context once the call that started it is over.
class FakeChatService : public chains::ChatService {
 public:
  struct Seen {
    std::string requestId;
    bool ctxDoneAfterCall = true;
    bool sawOwnContext = false;
    bool sawAsk = false;
    bool sawClient = false;
    bool stopped = false;
  };
  base::Chan<Seen> done{4};
  base::Chan<std::string> started{4};
  base::Chan<bool> release{4};

  std::pair<definition::AskResult, base::Status> Quest(std::shared_ptr<support::QuestContext>,
                                                       std::shared_ptr<definition::AskParams>) override {
    return {{}, base::Fail("quest asks are not part of these tests")};
  }
  std::pair<definition::AskResult, base::Status> Ask(std::shared_ptr<support::ChatContext> cc,
                                                     const definition::AskParams& ask) override {
    auto poll = chains::RegisterPolling(ask.requestId);
    (void)started.Send(ask.requestId);
    (void)poll.Recv();  // closed by chat/stop
    (void)release.Recv();
    Seen s;
    s.requestId = ask.requestId;
    auto ctx = cc->Ctx();
    s.ctxDoneAfterCall = ctx.Done();
    s.sawOwnContext = support::GetChatContext(ctx) == cc;
    const auto* a = ctx.Value(chains::common::CtxKeyChatAskParams);
    s.sawAsk = a && a->requestId == ask.requestId;
    s.sawClient = tr::GetClient(ctx) != nullptr;
    s.stopped = chains::stop::StopRequest().Load(ask.requestId);
    (void)done.Send(s);
    definition::AskResult r;
    r.requestId = ask.requestId;
    return {r, base::Fail("turn failed")};
  }
  bool StopPolling(const definition::ChatStopParam& p) override { return chains::ClosePolling(p.requestId); }
};

class ChatMethods : public AgentMethods {
 protected:
  void SetUp() override {
    AgentMethods::SetUp();
    fake_ = std::make_shared<FakeChatService>();
    chains::SetChatService(fake_);
    ::kemor::chat::InstallChatter();
    ::kemor::chat::util::ModelConfig text, vision;
    text.key = "text-model";
    text.max_input_tokens = 1000;
    vision = text;
    vision.key = "vision-model";
    vision.is_vl = true;
    ::kemor::chat::util::SetModelListCache({text, vision});
  }
  void TearDown() override {
    ::kemor::chat::UninstallChatter();
    chains::SetChatService(nullptr);
    ::kemor::chat::util::SetModelListCache({});
    AgentMethods::TearDown();
  }
  static Json Ask(const std::string& requestId, const std::string& sessionId, const std::string& model,
                  Json context = nullptr) {
    Json extra = Json::object();
    if (!model.empty()) extra["modelConfig"] = {{"key", model}};
    if (!context.is_null()) extra["context"] = context;
    return {{"requestId", requestId}, {"sessionId", sessionId}, {"mode", "agent"}, {"extra", extra}};
  }
  std::shared_ptr<FakeChatService> fake_;
};

TEST_F(ChatMethods, AskWithImagesNeedsAVisionModel) {
  AddSession("img", "u1", "file:///w");
  AddRecord("img", "old", "", R"({"context":[{"name":"image","selectedItem":{"extra":{"imgUrl":"https://img/a.png"}}}]})");
  AddSession("plain", "u1", "file:///w");
  AddRecord("plain", "old2", R"({"text":"hi"})");
  const Json imageItem =
      Json::array({{{"name", "image"}, {"selectedItem", {{"extra", {{"imgUrl", "https://img/b.png"}}}}}}});
  struct Case {
    std::string name;
    Json ask;
    bool refused;
  };
  const Case cases[] = {
      {"stored images, text model", Ask("a1", "img", "text-model"), true},
      {"image in the ask, text model", Ask("a2", "plain", "text-model", imageItem), true},
      {"image item whose url is no text", Ask("a3", "plain", "text-model", Json::array({{{"name", "image"}, {"selectedItem", {{"extra", {{"imgUrl", 7}}}}}}})), false},
      {"stored images, vision model", Ask("a4", "img", "vision-model"), false},
      {"stored images, unknown model", Ask("a5", "img", "nobody"), false},
      {"no images, text model", Ask("a6", "plain", "text-model"), false},
  };
  size_t finishes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = Result("chat/ask", c.ask);
    if (c.refused) {
      EXPECT_EQ(r, Json::parse(R"({"requestId":"","success":false,"errorCode":"KemorModalIsNotVl",)"
                               R"("errorMessage":"Model does not support vision","data":null})"));
      auto sent = rec_->WaitSent(++finishes);
      ASSERT_EQ(sent.size(), finishes);
      EXPECT_EQ(sent.back().method, "chat/finish");
      EXPECT_EQ(sent.back().client, client_);
      EXPECT_EQ(sent.back().params["statusCode"], 90000);
      EXPECT_EQ(sent.back().params["requestId"], c.ask["requestId"]);
      EXPECT_EQ(sent.back().params["reason"], "trying to submit images without a vision-enabled model selected");
      EXPECT_EQ(sent.back().params["extra"], Json::parse(R"({"sessionType":"","intentType":"common_agent","mode":"agent"})"));
    } else {
      EXPECT_EQ(r["success"], true);
      EXPECT_TRUE(r["data"].is_null());
      auto id = fake_->started.RecvFor(std::chrono::seconds(5));
      ASSERT_TRUE(id.has_value());
      EXPECT_EQ(*id, c.ask["requestId"]);
      chains::ClosePolling(*id);
      (void)fake_->release.Send(true);
      ASSERT_TRUE(fake_->done.RecvFor(std::chrono::seconds(5)).has_value());
    }
  }
  // Refused asks never start a turn.
  EXPECT_FALSE(fake_->started.TryRecv().has_value());
}

TEST_F(ChatMethods, AskRepliesAtOnceAndTheTurnOutlivesTheCall) {
  Json r = Result("chat/ask", Ask("turn-1", "s", ""));
  EXPECT_EQ(r, Json::parse(R"({"requestId":"","success":true,"errorCode":"","errorMessage":"","data":null})"));
  // The reply went out while the turn still waits.
  auto id = fake_->started.RecvFor(std::chrono::seconds(5));
  ASSERT_TRUE(id.has_value());
  chains::ClosePolling(*id);
  (void)fake_->release.Send(true);
  auto seen = fake_->done.RecvFor(std::chrono::seconds(5));
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->ctxDoneAfterCall);
  EXPECT_TRUE(seen->sawOwnContext);
  EXPECT_TRUE(seen->sawAsk);
  EXPECT_TRUE(seen->sawClient);
}

TEST_F(ChatMethods, StopDuringAQueuedTurn) {
  Result("chat/ask", Ask("turn-q", "s", ""));
  ASSERT_TRUE(fake_->started.RecvFor(std::chrono::seconds(5)).has_value());
  // The client says not queued; the service knows better.
  Json r = Result("chat/stop", {{"sessionId", "s"}, {"requestId", "turn-q"}, {"isModelQueuing", false}});
  EXPECT_EQ(r, Json::parse(R"({"requestId":"","sessionId":"","isSuccess":true})"));
  auto sent = rec_->WaitSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "chat/finish");
  EXPECT_EQ(sent[0].params["statusCode"], 10605);
  EXPECT_EQ(sent[0].params["reason"], "model queue");
  (void)fake_->release.Send(true);
  auto seen = fake_->done.RecvFor(std::chrono::seconds(5));
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->stopped);
  chains::stop::StopRequest().Delete("turn-q");
}

// A host with the test agent registered, for the methods that reach running agents.
class HostedAgent {
 public:
  HostedAgent() {
    server_->agentManager().RegisterAgentBuilder("test-agent-builder", agent);
    support::SetAgentServer(server_);
  }
  ~HostedAgent() { support::SetAgentServer(nullptr); }
  // Starts an agent under requestId, paused before its last node.
  std::shared_ptr<kemor::testing::TestAgentProcessor> StartPaused(const std::string& requestId, size_t nth) {
    auto e = support::MakeAgent(requestId, "test-agent-builder");
    EXPECT_TRUE(e.has_value());
    if (!e || !(*e)->Run(base::Background(), std::string("go"))) return nullptr;
    auto p = agent->processors->At(nth);
    EXPECT_TRUE(p && p->WaitFor("interrupt_before"));
    return p;
  }
  size_t Live() const { return server_->sessionManager().Size(); }

  std::shared_ptr<kemor::testing::TestAgent> agent = std::make_shared<kemor::testing::TestAgent>();

 private:
  std::shared_ptr<agent_manager::server::AgentServer> server_ = std::make_shared<agent_manager::server::AgentServer>();
};

TEST_F(ChatMethods, StopOfARequestNotQueued) {
  HostedAgent host;
  auto p = host.StartPaused("idle", 0);
  ASSERT_TRUE(p);
  Json r = Result("chat/stop", {{"sessionId", "s"}, {"requestId", "idle"}, {"isModelQueuing", true}});
  EXPECT_EQ(r["isSuccess"], true);
  EXPECT_TRUE(p->WaitFor("user_canceled"));
  ASSERT_TRUE(host.agent->finished.Recv().has_value());
  EXPECT_EQ(host.Live(), 0u);
  EXPECT_TRUE(chains::stop::StopRequest().Load("idle"));
  EXPECT_TRUE(rec_->Sent().empty());  // not queued: no finish from the stop
  chains::stop::StopRequest().Delete("idle");
  // The id is free for the next agent.
  EXPECT_TRUE(support::MakeAgent("idle", "test-agent-builder").has_value());
  EXPECT_EQ(Result("chat/stopSession", {{"sessionId", "s"}}), Json::parse(R"({"requestId":"","sessionId":"","isSuccess":true})"));
}

TEST_F(ChatMethods, ReplyRequestOfASessionWithoutTurns) {
  EXPECT_EQ(Result("chat/replyRequest", {{"requestId", "r9"}, {"sessionId", "s"}}),
            Json::parse(R"({"requestId":"r9","displayTasks":null,"isSuccess":true})"));
}

TEST_F(ChatMethods, ListSessionsOfTheWorkspace) {
  AddSession("a", "u1", "file:///w");
  AddSession("b", "u1", "file:///w");
  AddSession("other-project", "u1", "file:///elsewhere");
  AddSession("other-user", "u2", "file:///w");
  SetWorkspace("file:///w");
  Json r = Result("chat/listAllSessions", nullptr);
  std::vector<std::string> ids;
  for (const auto& s : r) ids.push_back(s["sessionId"]);
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre("a", "b"));

  SetWorkspace("");
  EXPECT_TRUE(Result("chat/listAllSessions", nullptr).is_null());

  SetWorkspace("file:///w");
  auth::SetCachedUserInfo(nullptr);
  EXPECT_EQ(Result("chat/listAllSessions", Json::object()), Json::array());
}

TEST_F(ChatMethods, GetSessionById) {
  AddSession("s1", "u1", "file:///w");
  AddRecord("s1", "r1");
  AddRecord("s1", "r2");
  Json r = Result("chat/getSessionById", {{"sessionId", "s1"}});
  EXPECT_EQ(r["sessionId"], "s1");
  ASSERT_EQ(r["chatRecords"].size(), 2u);
  EXPECT_EQ(r["chatRecords"][0]["question"], "q-r1");

  auto missing = Call("chat/getSessionById", {{"sessionId", "nope"}});
  ASSERT_TRUE(missing.err.has_value());
  EXPECT_EQ(missing.err->Code, -32603);

  auth::SetCachedUserInfo(nullptr);
  auto out = Call("chat/getSessionById", {{"sessionId", "s1"}});
  ASSERT_TRUE(out.err.has_value());
  EXPECT_EQ(out.err->Code, -32603);
  EXPECT_EQ(out.err->Message, "user not login");
}

TEST_F(ChatMethods, DeleteChatsAndSessions) {
  AddSession("s1", "u1", "file:///w");
  AddRecord("s1", "r1");
  AddRecord("s1", "r2");
  AddMessage("m1", "s1", "r1", "user", "");
  EXPECT_EQ(Result("chat/deleteChatById", {{"sessionId", "s1"}, {"requestId", "r1"}}), true);
  EXPECT_TRUE(db::ChatSessionTemplate()->GetChatSession("s1").has_value());
  EXPECT_TRUE(db::ChatMessageTemplate()->ListChatMessageByRequest("r1")->empty());
  // The last turn takes the session with it.
  EXPECT_EQ(Result("chat/deleteChatById", {{"sessionId", "s1"}, {"requestId", "r2"}}), true);
  EXPECT_FALSE(db::ChatSessionTemplate()->GetChatSession("s1").has_value());

  AddSession("s2", "u1", "file:///w");
  EXPECT_EQ(Result("chat/deleteSessionById", {{"sessionId", "s2"}})["success"], true);
  EXPECT_FALSE(db::ChatSessionTemplate()->GetChatSession("s2").has_value());

  AddSession("mine", "u1", "file:///w");
  AddSession("theirs", "u2", "file:///w");
  EXPECT_EQ(Result("chat/clearAllSessions", nullptr)["success"], true);
  EXPECT_FALSE(db::ChatSessionTemplate()->GetChatSession("mine").has_value());
  EXPECT_TRUE(db::ChatSessionTemplate()->GetChatSession("theirs").has_value());
}

TEST_F(ChatMethods, LikeWithoutAModelServiceIsNotStored) {
  AddSession("s1", "u1", "file:///w");
  AddRecord("s1", "r1");
  Json r = Result("chat/like", {{"sessionId", "s1"}, {"requestId", "r1"}, {"like", 1}});
  EXPECT_EQ(r["requestId"], "r1");
  EXPECT_EQ(r["sessionId"], "s1");
  EXPECT_EQ(r["isSuccess"], false);  // no model service: the report cannot be built
  db::ChatRecord key;
  key.sessionId = "s1";
  key.requestId = "r1";
  EXPECT_EQ(db::ChatRecordTemplate()->GetChat(key)->likeStatus, 0);
  EXPECT_EQ(Result("chat/systemEvent", {{"sessionId", "s1"}, {"requestId", "r1"}, {"systemEvent", "x"}})["requestId"], "r1");
}

TEST_F(ChatMethods, NoticesResumePausedAgents) {
  HostedAgent host;
  auto p = host.StartPaused("paused", 0);
  ASSERT_TRUE(p);
  struct Case {
    Json notice;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {{{"processType", "Resume"}, {"requestId", ""}}, false, "failed to resume agent: requestId is blank"},
      {{{"processType", "Other"}, {"requestId", ""}}, true, ""},
      {{{"processType", "Resume"}, {"requestId", "nobody"}}, false, "agent not exists"},
      {{{"processType", "Resume"}, {"requestId", "paused"}}, true, ""},
  };
  for (const auto& c : cases) {
    Json r = Result("chat/receive/notice", c.notice);
    EXPECT_EQ(r["requestId"], c.notice["requestId"]);
    EXPECT_EQ(r["successful"], c.ok) << c.notice.dump();
    EXPECT_EQ(r["errorMessage"], c.error);
  }
  EXPECT_TRUE(p->WaitFor("done"));
  ASSERT_TRUE(host.agent->finished.Recv().has_value());
  EXPECT_EQ(host.Live(), 0u);
}

TEST_F(ChatMethods, CodeChangeApplyNeedsAReadableFile) {
  auto file = dir_ / "a.cpp";
  std::ofstream(file) << "int x;";
  EXPECT_EQ(Result("chat/codeChange/apply", {{"filePath", file.string()}, {"codeEdit", "int y;"}}), true);
  for (const auto& path : {(dir_ / "missing.cpp").string(), dir_.string()}) {
    auto r = Call("chat/codeChange/apply", {{"filePath", path}, {"codeEdit", "int y;"}});
    ASSERT_TRUE(r.err.has_value()) << path;
    EXPECT_EQ(r.err->Code, -32603);
  }
}

TEST_F(ChatMethods, BadParametersNeverReachTheHandler) {
  auto r = Call("chat/ask", {{"requestId", 5}});
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->Code, -32602);
  EXPECT_FALSE(fake_->started.TryRecv().has_value());
}

}  // namespace
}  // namespace kemor::core::api::agent::testing
