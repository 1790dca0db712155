// A chat turn through the chat methods and the real chat service: the chain set, the coding agent chain
// with an agent registered as the coding agent, the content filter, user stops and model-queue polling
// against the fake remote service.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <fstream>
#include <future>

#include "agent-manager/executor/executor.h"
#include "agent-manager/server/server.h"
#include "agent-graph/tool/invokable.h"
#include "agent_fixture.h"
#include "base/test_wait.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/support/agent_host.h"
#include "chat/chains/common/context_keys.h"
#include "chat/experts/team_storage.h"
#include "chat/experts/messaging/inbox.h"
#include "global/global.h"
#include "chat/chains/agent_chains.h"
#include "chat/chains/chat_service.h"
#include "chat/chatter.h"
#include "chat/chains/common/keys.h"
#include "core/errors/errors.h"
#include "core/telemetry/log_capture.h"
#include "core/telemetry/reporter.h"
#include "extension/filter/filter.h"
#include "remoting/remote_fixture.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "util/flags.h"

namespace kemor::core::api::agent::testing {
namespace {

namespace chains = ::kemor::chat::chains;
namespace support = ::kemor::chat::agents::support;
namespace executor = ::kemor::agent_manager::executor;
using Values = ::kemor::util::chain::Values;

// What one run of the coding agent saw.
struct AgentRun {
  std::string requestId;
  std::string passkey;
  std::string modelQueueType;
  std::optional<std::vector<std::string>> tools;  // the agent context's tool names, when there is one
  std::optional<bool> sandbox;
  bool inbox = false;
};

// The coding agent of these tests: each run hands what it saw to `runs` and answers with `next` (a
// queued answer first when `queueOnce` is set).
class ScriptedAgent : public executor::Builder {
 public:
  base::Chan<AgentRun> runs = base::Chan<AgentRun>::Unbounded();
  std::atomic<int> queueOnce{0};

  class Exec : public executor::Executor {
   public:
    Exec(ScriptedAgent* owner, std::function<void()> onFinish) : owner_(owner), onFinish_(std::move(onFinish)) {}
    base::Status Cancel(const base::Context&) override { return base::Ok(); }
    base::Status Resume(const base::Context&, std::any) override { return base::Ok(); }
    base::Status ResumeSync(const base::Context&, std::any) override { return base::Ok(); }
    base::Status ResumeSyncWithOriginCtx(const base::Context&, std::any) override { return base::Ok(); }
    base::Status ResumeWithOriginCtx(const base::Context&, std::any) override { return base::Ok(); }
    base::Status Run(const base::Context& ctx, std::any r) override { return RunSync(ctx, std::move(r)); }
    base::Result<agent_graph::graph::StatePtr> RunSyncWithOutput(const base::Context&, std::any) override {
      return base::Fail("not used");
    }
    base::Status RunSync(const base::Context& ctx, std::any request) override {
      AgentRun run;
      if (const auto* v = std::any_cast<Values>(&request)) {
        auto it = v->find(std::string(chains::common::KeyChatAskParams));
        if (it != v->end()) {
          const auto& ask = *std::any_cast<std::shared_ptr<definition::AskParams>>(it->second);
          run.requestId = ask.requestId;
          run.passkey = ask.passkey;
          run.modelQueueType = ask.modelQueueType;
        }
      }
      if (const auto* ac = ctx.Value(::kemor::chat::agents::coder::common::CtxKeyCoderAgentContext); ac && *ac) {
        run.tools.emplace();
        for (const auto& t : (*ac)->Tools) run.tools->push_back((*t->Info(base::Background()))->Name);
      }
      if (const bool* sb = ctx.Value(chains::common::CtxKeyTerminalSandboxSwitch)) run.sandbox = *sb;
      run.inbox = ctx.Value(::kemor::chat::experts::messaging::CtxKeyExpertsInboxManager) != nullptr;
      (void)owner_->runs.Send(run);
      base::Status out = base::Ok();
      if (owner_->queueOnce.exchange(0) == 1) {
        Json status = {{"isQueued", true}, {"modelKey", "mk"}, {"queueType", "qt"}, {"queueCount", 3}};
        out = base::Fail(core::errors::AsError(core::errors::New(10605, status.dump())));
      }
      if (onFinish_) onFinish_();
      return out;
    }

   private:
    ScriptedAgent* owner_;
    std::function<void()> onFinish_;
  };

  std::shared_ptr<executor::Executor> Build() override { return std::make_shared<Exec>(this, onFinish_); }
  Builder& WithOnFinish(std::function<void()> f) override {
    onFinish_ = std::move(f);
    return *this;
  }
  Builder& WithStatusReporter(std::shared_ptr<executor::StatusReporter>) override { return *this; }

 private:
  std::function<void()> onFinish_;
};

// The flags of these tests: the queue polling interval only.
class IntervalFlags : public ::kemor::util::FlagSource {
 public:
  int64_t interval = 60;
  int64_t GetIntConfigValue(std::string_view key, std::string_view scope, int64_t def) const override {
    return key == "queue.poll.time.interval" && scope == "client" ? interval : def;
  }
};

class ChatChainTurns : public AgentMethods {
 protected:
  void SetUp() override {
    AgentMethods::SetUp();
    server_agents_->agentManager().RegisterAgentBuilder(chains::kCommonDevAgentBuilder, agent_);
    support::SetAgentServer(server_agents_);
    chains::SetChatService(chains::InitializeChatService());
    ::kemor::chat::InstallChatter();
    ::kemor::util::SetFlagSource(&flags_);
    core::telemetry::LogReporter::Options o;
    o.build = [this](const std::string&, const std::string&, const std::string& body)
        -> base::Result<common::remoting::client::Request> {
      std::lock_guard lk(batchMu_);
      batches_.push_back(body);
      return base::Fail("kept by the test");
    };
    reporter_ = core::telemetry::InstallReporter(std::move(o));
  }
  void TearDown() override {
    ::kemor::extension::filter::ClearChatContentHandlers();
    ::kemor::util::SetFlagSource(nullptr);
    ::kemor::chat::UninstallChatter();
    chains::SetChatService(nullptr);
    support::SetAgentServer(nullptr);
    core::telemetry::ResetReporterForTest();
    AgentMethods::TearDown();
  }

  static Json AskOf(const std::string& requestId, const std::string& mode, const std::string& task) {
    return {{"requestId", requestId},   {"sessionId", "s1"},   {"sessionType", "assistant"},
            {"mode", mode},             {"chatTask", task},    {"questionText", "make it faster"},
            {"chatContext", {{"text", "make it faster"}}}, {"extra", Json::object()}};
  }
  // The "chat-chain-performance" data of requestId once reported (null when it never is).
  Json ChainPerformance(const std::string& requestId) {
    Json found;
    (void)base::testing::Eventually([&] {
      reporter_->summitAsyncReport();
      std::lock_guard lk(batchMu_);
      for (const auto& b : batches_) {
        Json batch = Json::parse(b, nullptr, false);
        if (!batch.is_array()) continue;
        for (const auto& e : batch) {
          if (e.value("event_type", "") == "chat-chain-performance" && e.value("rid", "") == requestId) {
            found = e;
            return true;
          }
        }
      }
      return false;
    });
    return found;
  }
  std::vector<RecordingServer::ToClient> SentOf(const std::string& method, const std::string& requestId) {
    std::vector<RecordingServer::ToClient> out;
    for (auto& s : rec_->Sent()) {
      if (s.method == method && s.params.value("requestId", "") == requestId) out.push_back(s);
    }
    return out;
  }
  std::string Query(const std::string& sql) {
    sqlite3* h = nullptr;
    std::string out;
    if (sqlite3_open_v2((dir_ / "local.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if (i) out += "|";
          const auto* t = sqlite3_column_text(st, i);
          out += t ? reinterpret_cast<const char*>(t) : "";
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
  }

  std::shared_ptr<agent_manager::server::AgentServer> server_agents_ = std::make_shared<agent_manager::server::AgentServer>();
  std::shared_ptr<ScriptedAgent> agent_ = std::make_shared<ScriptedAgent>();
  IntervalFlags flags_;
  std::shared_ptr<core::telemetry::LogReporter> reporter_;
  std::mutex batchMu_;
  std::vector<std::string> batches_;
};

TEST_F(ChatChainTurns, AgentModeRunsTheAgentOnceAndPlainTasksDoNot) {
  AddSession("s1", "u1", "file:///w");
  EXPECT_EQ(Result("chat/ask", AskOf("r1", "agent", "FREE_INPUT"))["success"], true);
  auto run = agent_->runs.RecvFor(std::chrono::seconds(10));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->requestId, "r1");
  Json perf = ChainPerformance("r1");
  ASSERT_FALSE(perf.is_null());
  EXPECT_EQ(Query("select chat_task,mode from chat_record where request_id='r1'"), "FREE_INPUT|agent");
  // One timing per chain of the set, the nested retrieval steps included.
  const Json& data = perf["event_data"];
  for (const char* chain : {"MemoryIntentRecognitionChain", "RetrieveLongTermMemoryChain", "ChatProcessChains",
                            "WorkspaceRagRequirementAnalysisChain", "CommonAgentIntentDetectChain",
                            "ProjectRuleProcessChain", "SlashCommandProcessChain", "ChatAskChain", "CommonDevAgentChain",
                            "WikiEvalChain", "MemoryEvalChain", "SatisfactionEvalChain", "ExtractChatExperienceChain",
                            "ExtractLongTermMemoryChain"}) {
    EXPECT_TRUE(data.contains(chain)) << chain << " in " << data.dump();
  }

  EXPECT_EQ(Result("chat/ask", AskOf("r2", "edit", "OPTIMIZE_CODE"))["success"], true);
  ASSERT_FALSE(ChainPerformance("r2").is_null());
  EXPECT_FALSE(agent_->runs.TryRecv().has_value());
  // The plain task went to the chat processor, which stores its turn before asking the model.
  EXPECT_EQ(Query("select chat_task from chat_record where request_id='r2'"), "OPTIMIZE_CODE");
}

TEST_F(ChatChainTurns, TheCodingAgentRunsWithTheToolsOfItsMode) {
  ::kemor::testing::TempDir ws("agentws");
  ::kemor::testing::TempDir home("agenthome");
  ::kemor::testing::ScopedEnv homeEnv("HOME", home.Path().string());
  const std::string oldForm = global::BuildFormType;
  global::BuildFormType = "ide";
  SetWorkspace("file://" + ws.Path().string());
  AddSession("s1", "u1", "file://" + ws.Path().string());

  EXPECT_EQ(Result("chat/ask", AskOf("r1", "agent", "FREE_INPUT"))["success"], true);
  auto run = agent_->runs.RecvFor(std::chrono::seconds(10));
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(run->tools.has_value());
  // The search, language-server, web and skill tools give no tool yet.
  EXPECT_EQ(*run->tools,
            (std::vector<std::string>{"list_dir", "search_file", "grep_code", "read_file", "search_replace", "create_file",
                                      "delete_file", "run_in_terminal", "get_terminal_output", "get_problems",
                                      "update_memory", "fetch_rules", "add_tasks", "update_tasks", "search_memory",
                                      "edit_file", "run_preview", "ask_user_question", "switch_mode", "create_plan"}));
  EXPECT_EQ(run->sandbox, std::optional<bool>(true));
  EXPECT_FALSE(run->inbox);
  EXPECT_FALSE(std::filesystem::exists(home.Path() / ".kemor" / "cache" / "experts" / "s1"));

  Json experts = AskOf("r2", "experts", "FREE_INPUT");
  EXPECT_EQ(Result("chat/ask", experts)["success"], true);
  run = agent_->runs.RecvFor(std::chrono::seconds(10));
  global::BuildFormType = oldForm;
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(run->tools.has_value());
  // Experts mode offers the team's sub-agent kinds through Agent.
  EXPECT_EQ(*run->tools,
            (std::vector<std::string>{"list_dir", "search_file", "grep_code", "read_file", "search_replace", "create_file",
                                      "delete_file", "run_in_terminal", "get_terminal_output", "get_problems",
                                      "update_memory", "fetch_rules", "TaskCreate", "TaskUpdate", "TaskList", "TaskGet",
                                      "search_memory", "edit_file", "Agent", "ask_user_question", "switch_mode",
                                      "create_plan"}));
  EXPECT_TRUE(run->inbox);
  auto team = ::kemor::chat::experts::NewTeamStorage("s1").GetTeamMetadata();
  ASSERT_TRUE(team) << team.error().String();
  EXPECT_EQ(team->Name, "Experts Team");
  ASSERT_EQ(team->Members.size(), 1u);
  EXPECT_EQ(team->Members[0].Role, "leader");
}

TEST_F(ChatChainTurns, AnAgentTurnWithoutAFolderHasNoTools) {
  SetWorkspace("");
  EXPECT_EQ(Result("chat/ask", AskOf("r1", "agent", "FREE_INPUT"))["success"], true);
  auto run = agent_->runs.RecvFor(std::chrono::seconds(10));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->tools, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_FALSE(run->sandbox.has_value());
}

TEST_F(ChatChainTurns, ARetryRepeatsTheLastTurnUnderTheNewRequest) {
  AddSession("s1", "u1", "file:///w");
  EXPECT_EQ(Result("chat/ask", AskOf("r1", "agent", "FREE_INPUT"))["success"], true);
  ASSERT_TRUE(agent_->runs.RecvFor(std::chrono::seconds(10)).has_value());
  ASSERT_FALSE(ChainPerformance("r1").is_null());
  // The agent's transcript of r1 begins with the user's message.
  definition::ChatMessage m;
  m.id = "m1";
  m.sessionId = "s1";
  m.requestId = "r1";
  m.role = "user";
  m.content = Json{{"role", "user"}, {"content", "make it faster"}}.dump();
  ASSERT_TRUE(storage::database::ChatMessageTemplate()->InsertChatMessage(true, m));
  const std::string storedQuestion = Query("select question from chat_record where request_id='r1'");
  ASSERT_FALSE(storedQuestion.empty());

  Json retry = AskOf("r2", "agent", "RETRY_TASK");
  retry["questionText"] = "Retry";
  EXPECT_EQ(Result("chat/ask", retry)["success"], true);
  auto run = agent_->runs.RecvFor(std::chrono::seconds(10));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->requestId, "r2");
  ASSERT_FALSE(ChainPerformance("r2").is_null());
  EXPECT_EQ(Query("select count(*) from chat_record where request_id='r1'"), "0");
  EXPECT_EQ(Query("select count(*) from chat_message where request_id='r1'"), "0");
  // The question is stored as r1's was (the store keeps it encrypted).
  EXPECT_EQ(Query("select chat_task,question,answer from chat_record where request_id='r2'"),
            "FREE_INPUT|" + storedQuestion + "|");
}

TEST_F(ChatChainTurns, StopBeforeTheAskStoresTheQuestionAndRunsNoAgent) {
  AddSession("s1", "u1", "file:///w");
  Result("chat/stop", {{"sessionId", "s1"}, {"requestId", "r3"}});
  EXPECT_EQ(Result("chat/ask", AskOf("r3", "agent", "FREE_INPUT"))["success"], true);
  ASSERT_FALSE(ChainPerformance("r3").is_null());
  auto finishes = SentOf("chat/finish", "r3");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].params["reason"], "success");
  EXPECT_EQ(finishes[0].params["statusCode"], 200);
  EXPECT_EQ(Query("select role from chat_message where request_id='r3'"), "user");
  EXPECT_FALSE(agent_->runs.TryRecv().has_value());
}

TEST_F(ChatChainTurns, ABlockingContentHandlerEndsTheTurnWith601) {
  ::kemor::extension::filter::RegisterChatContentHandler(
      [](const base::Context&, definition::AskParams&) -> base::Result<std::string> { return std::string("BLOCK"); });
  EXPECT_EQ(Result("chat/ask", AskOf("r4", "agent", "FREE_INPUT"))["success"], true);
  auto sent = rec_->WaitSent(2);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "chat/doFiltering");
  EXPECT_EQ(sent[0].params, Json({{"requestId", "r4"}, {"sessionId", "s1"}}));
  EXPECT_EQ(sent[1].method, "chat/finish");
  EXPECT_EQ(sent[1].params["reason"], "chat blocked by filter");
  EXPECT_EQ(sent[1].params["statusCode"], 601);
  EXPECT_FALSE(agent_->runs.TryRecv().has_value());
}

TEST_F(ChatChainTurns, ASlowContentFilterIsReportedAfter28SecondsAndItsStageKeptAMinute) {
  // Real-time hand-offs: the test moves the process clock.
  std::promise<void> release, entered;
  std::shared_future<void> released = release.get_future().share();
  ::kemor::extension::filter::RegisterChatContentHandler(
      [&, released](const base::Context&, definition::AskParams&) -> base::Result<std::string> {
        entered.set_value();
        (void)released.wait_for(std::chrono::seconds(10));
        return std::string("PASS");
      });
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  AddSession("s1", "u1", "file:///w");
  EXPECT_EQ(Result("chat/ask", AskOf("r7", "agent", "FREE_INPUT"))["success"], true);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(chains::GetFilterStage("r7"), "filtering");
  clock->Advance(std::chrono::seconds(27));
  EXPECT_TRUE(SentOf("chat/filterTimeout", "r7").empty());
  clock->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(base::testing::Eventually([&] { return !SentOf("chat/filterTimeout", "r7").empty(); }));
  EXPECT_EQ(SentOf("chat/filterTimeout", "r7")[0].params,
            Json({{"requestId", "r7"}, {"sessionId", "s1"}, {"statusCode", 200}}));
  EXPECT_EQ(chains::GetFilterStage("r7"), "");
  // The ask goes on once its handlers are done; the pass is kept for a minute.
  release.set_value();
  ASSERT_TRUE(agent_->runs.RecvFor(std::chrono::seconds(10)).has_value());
  EXPECT_EQ(chains::GetFilterStage("r7"), "filtered");
  clock->Advance(std::chrono::seconds(60));
  EXPECT_TRUE(base::testing::Eventually([&] { return chains::GetFilterStage("r7").empty(); }));
  EXPECT_EQ(SentOf("chat/filterTimeout", "r7").size(), 1u);
  base::SetClock(nullptr);
}

TEST_F(ChatChainTurns, AFailingChainStopsTheSetAndFinishesWith500) {
  struct Throwing : ::kemor::util::chain::Chain {
    base::Result<Values> Call(const base::Context&, const Values&) override { throw std::runtime_error("boom"); }
    std::string Name() const override { return "Throwing"; }
  };
  struct Recording : ::kemor::util::chain::Chain {
    std::atomic<int> calls{0};
    base::Result<Values> Call(const base::Context&, const Values& v) override {
      ++calls;
      return v;
    }
    std::string Name() const override { return "Recording"; }
  };
  auto later = std::make_shared<Recording>();
  auto set = chains::NewChainSet({std::make_shared<Throwing>(), later}, true, "TestChains");
  ASSERT_TRUE(set.has_value()) << set.error().String();
  chains::ChainSets sets;
  sets.Delegate = *set;
  chains::SetChatService(chains::NewChatService(sets));
  EXPECT_EQ(Result("chat/ask", AskOf("r5", "agent", "FREE_INPUT"))["success"], true);
  auto sent = rec_->WaitSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "chat/finish");
  EXPECT_EQ(sent[0].params["reason"], "chat process error");
  EXPECT_EQ(sent[0].params["statusCode"], 500);
  EXPECT_EQ(later->calls.load(), 0);
}

TEST_F(ChatChainTurns, WhatTheChainsLeaveDecidesHowTheTurnFinishes) {
  using Step = std::function<base::Result<Values>(const Values&)>;
  struct Scripted : ::kemor::util::chain::Chain {
    explicit Scripted(Step f) : f(std::move(f)) {}
    base::Result<Values> Call(const base::Context&, const Values& v) override { return f(v); }
    std::string Name() const override { return "Scripted"; }
    Step f;
  };
  struct Case {
    const char* name;
    Step step;
    std::optional<std::pair<std::string, int>> finish;  // the one chat/finish, or none
  };
  const Case cases[] = {
      {"a slash command replaced the chat",
       [](const Values& v) -> base::Result<Values> {
         Values out = v;
         out[std::string(chains::common::KeyCommandExecuted)] = true;
         return out;
       },
       std::make_pair(std::string("success"), 200)},
      {"a unified error gives its code and message",
       [](const Values&) -> base::Result<Values> {
         return base::Fail(core::errors::AsError(core::errors::New(409, "empty history")));
       },
       std::make_pair(std::string("empty history"), 409)},
      {"no result and no stop: nothing is sent", [](const Values& v) -> base::Result<Values> { return v; }, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = chains::NewChainSet({std::make_shared<Scripted>(c.step)}, true, "TestChains");
    ASSERT_TRUE(set.has_value());
    chains::ChainSets sets;
    sets.Delegate = *set;
    chains::SetChatService(chains::NewChatService(sets));
    const std::string id = "w" + std::to_string(n++);
    EXPECT_EQ(Result("chat/ask", AskOf(id, "agent", "FREE_INPUT"))["success"], true);
    if (c.finish) {
      ASSERT_TRUE(base::testing::Eventually([&] { return !SentOf("chat/finish", id).empty(); }));
      auto f = SentOf("chat/finish", id);
      ASSERT_EQ(f.size(), 1u);
      EXPECT_EQ(f[0].params["reason"], c.finish->first);
      EXPECT_EQ(f[0].params["statusCode"], c.finish->second);
    } else {
      ASSERT_FALSE(ChainPerformance(id).is_null());  // the turn ran to its end
      EXPECT_TRUE(SentOf("chat/finish", id).empty());
    }
  }
}

// The engine's requests pointed at a fake remote service for the queue-status checks.
class QueuedTurns : public ChatChainTurns {
 protected:
  void SetUp() override {
    ChatChainTurns::SetUp();
    ::kemor::testing::FakeRemoteService::Options o;
    o.app_code = "tcod";
    o.app_salt = "TESTSALT0123456789abcdefghijklmn";
    o.encode = [](std::string_view b) { return remoting::EncodeMessage(b); };
    o.decode = [](std::string_view t) { return remoting::DecodeMessage(t).value_or(""); };
    fake_ = std::make_unique<::kemor::testing::FakeRemoteService>(o);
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
    fake_->server().Route("GET", "/algo/api/v2/service/ask/queue/status",
                          ::kemor::testing::HttpReply::Json(Json{{"isQueued", false},
                                                                 {"serviceAvailable", true},
                                                                 {"passkey", "p"},
                                                                 {"modelKey", "mk2"},
                                                                 {"queueType", "qt2"}}));
  }
  void TearDown() override {
    fake_->Stop();
    config::ResetEnvConfigState();
    config::SetPersistentCache(nullptr);
    ChatChainTurns::TearDown();
  }
  size_t StatusRequests() { return fake_->server().RequestsTo("/algo/api/v2/service/ask/queue/status").size(); }

  std::unique_ptr<::kemor::testing::FakeRemoteService> fake_;
  std::shared_ptr<remoting::testing::TestAuthProvider> auth_;
};

TEST_F(QueuedTurns, AQueuedTurnIsAnnouncedPolledAndRunAgainWithThePasskey) {
  AddSession("s1", "u1", "file:///w");
  flags_.interval = 1;
  agent_->queueOnce = 1;
  EXPECT_EQ(Result("chat/ask", AskOf("q1", "agent", "FREE_INPUT"))["success"], true);
  auto first = agent_->runs.RecvFor(std::chrono::seconds(10));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->passkey, "");
  auto again = agent_->runs.RecvFor(std::chrono::seconds(10));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->requestId, "q1");
  EXPECT_EQ(again->passkey, "p");
  EXPECT_EQ(again->modelQueueType, "qt2");  // the status's queue type, not its model key
  auto queued = SentOf("chat/queue", "q1");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].params["isQueued"], true);
  EXPECT_EQ(queued[0].params["sessionId"], "s1");
  EXPECT_EQ(queued[0].params["sessionType"], "assistant");
  EXPECT_EQ(queued[0].params["mode"], "agent");
  EXPECT_EQ(queued[0].params["modelKey"], "mk");
  ASSERT_EQ(SentOf("chat/start", "q1").size(), 1u);
  EXPECT_EQ(SentOf("chat/start", "q1")[0].params, Json({{"requestId", "q1"}, {"sessionId", "s1"}, {"sessionType", "assistant"}}));
  auto reqs = fake_->server().RequestsTo("/algo/api/v2/service/ask/queue/status");
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("requestSetId"), "q1");
  EXPECT_EQ(reqs[0].Query("modelKey"), "mk");
  EXPECT_EQ(reqs[0].Query("queueType"), "qt");
  // The re-run's ask-finish report: the model key and the queue type of the passing status.
  std::vector<::kemor::testing::RecordedRequest> finish;
  ASSERT_TRUE(base::testing::Eventually([&] {
    finish = fake_->server().RequestsTo("/algo/api/v2/service/ask/finish");
    return !finish.empty();
  }));
  ASSERT_EQ(finish.size(), 1u);
  Json body = Json::parse(fake_->DecodedBody(finish[0]), nullptr, false);
  ASSERT_TRUE(body.is_object()) << fake_->DecodedBody(finish[0]);
  Json report = Json::parse(body.value("payload", ""), nullptr, false);
  EXPECT_EQ(report["model_key"], "mk2");
  EXPECT_EQ(report["queue_type"], "qt2");
  EXPECT_EQ(report["request_set_id"], "q1");
  EXPECT_EQ(report["user_id"], "u1");
}

TEST_F(QueuedTurns, AStopBeforeTheFirstTickEndsThePollingWithoutAStatusRequest) {
  AddSession("s1", "u1", "file:///w");
  agent_->queueOnce = 1;  // the interval stays 60 s: no tick comes during the test
  EXPECT_EQ(Result("chat/ask", AskOf("q2", "agent", "FREE_INPUT"))["success"], true);
  ASSERT_TRUE(agent_->runs.RecvFor(std::chrono::seconds(10)).has_value());
  ASSERT_TRUE(base::testing::Eventually([&] { return !SentOf("chat/queue", "q2").empty(); }));
  Result("chat/stop", {{"sessionId", "s1"}, {"requestId", "q2"}});
  // The stop found the polling: the turn ends as queued.
  auto finishes = SentOf("chat/finish", "q2");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].params["statusCode"], 10605);
  definition::ChatStopParam p;
  p.requestId = "q2";
  EXPECT_FALSE(chains::GetChatService()->StopPolling(p));
  EXPECT_EQ(StatusRequests(), 0u);
  EXPECT_FALSE(agent_->runs.TryRecv().has_value());
}

TEST_F(QueuedTurns, PollingEndsWhenTheClientIsGone) {
  auto& logs = ::kemor::testlog::LogCapture::Get();
  AddSession("s1", "u1", "file:///w");
  flags_.interval = 1;
  agent_->queueOnce = 1;
  EXPECT_EQ(Result("chat/ask", AskOf("q3", "agent", "FREE_INPUT"))["success"], true);
  ASSERT_TRUE(agent_->runs.RecvFor(std::chrono::seconds(10)).has_value());
  ASSERT_TRUE(base::testing::Eventually([&] { return !SentOf("chat/queue", "q3").empty(); }));
  client_->Close();
  ASSERT_TRUE(logs.WaitFor("INFO stop model queue polling: client is gone, requestId=q3", std::chrono::seconds(10)));
  EXPECT_EQ(StatusRequests(), 0u);
  definition::ChatStopParam p;
  p.requestId = "q3";
  EXPECT_FALSE(chains::GetChatService()->StopPolling(p));
  EXPECT_TRUE(SentOf("chat/start", "q3").empty());
  EXPECT_FALSE(agent_->runs.TryRecv().has_value());
}

// The records of a coding-agent turn and the title of a new session, the title answered by the fake
// model service.
class TurnRecords : public QueuedTurns {
 protected:
  void AnswerTitle(const std::string& text) {
    Json c{{"id", "t"}, {"choices", Json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", "stop"}}})}};
    ::kemor::testing::SseScript s;
    s.Data(::kemor::testing::FakeRemoteService::Envelope(c.dump()))
        .Data(::kemor::testing::FakeRemoteService::Envelope("[DONE]"))
        .Data("done", std::string("finish"));
    fake_->SetModelStreamForTask("agent_summary", s);
  }
  std::vector<Json> TitleRequests() {
    std::vector<Json> out;
    for (const auto& r : fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
      Json body = Json::parse(fake_->DecodedBody(r), nullptr, false);
      if (body.is_object() && body.value("task_id", "") == "agent_summary") out.push_back(body);
    }
    return out;
  }
  std::vector<Json> TitlePushes() {
    std::vector<Json> out;
    for (auto& s : rec_->Sent()) {
      if (s.method == "session/title/update") out.push_back(s.params);
    }
    return out;
  }
  Json NewSessionAsk(const std::string& requestId, const std::string& sessionId) {
    Json ask = AskOf(requestId, "agent", "FREE_INPUT");
    ask["sessionId"] = sessionId;
    ask["questionText"] = "question text";
    ask["chatContext"] = {{"text", "speed up the nightly build"}};
    return ask;
  }
  static std::string Titled(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += i % 3 ? "b" : "\xe6\x9e\x84";  // 3-byte and 1-byte characters
    return s;
  }
};

TEST_F(TurnRecords, ANewSessionGetsItsRecordAndOneTitle) {
  SetWorkspace("file:///work/proj");
  AnswerTitle(Titled(61));
  EXPECT_EQ(Result("chat/ask", NewSessionAsk("n1", "fresh"))["success"], true);
  ASSERT_TRUE(agent_->runs.RecvFor(std::chrono::seconds(10)).has_value());
  EXPECT_EQ(Query("select session_type,intention_type,chat_task,mode from chat_record where request_id='n1'"),
            "assistant|common_agent|FREE_INPUT|agent");
  EXPECT_EQ(Query("select user_id,org_id,project_uri,project_id,project_name,session_type,mode from chat_session "
                  "where session_id='fresh'"),
            "u1|o1|file:///work/proj|file:///work/proj|w|assistant|agent");

  // The title call is asked with the session's first title, the chat context's text.
  ASSERT_TRUE(base::testing::Eventually([&] { return !TitlePushes().empty(); }));
  auto asked = TitleRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["messages"].back()["content"], "speed up the nightly build");
  auto pushes = TitlePushes();
  ASSERT_EQ(pushes.size(), 1u);
  std::string cut;
  for (size_t i = 0; i < 57; ++i) cut += i % 3 ? "b" : "\xe6\x9e\x84";
  EXPECT_EQ(pushes[0], Json({{"sessionId", "fresh"}, {"sessionTitle", cut + "..."}}));
  ASSERT_TRUE(base::testing::Eventually([&] { return Query("select session_title from chat_session where session_id='fresh'") == cut + "..."; }));

  // A second turn of the session asks for no title.
  EXPECT_EQ(Result("chat/ask", NewSessionAsk("n2", "fresh"))["success"], true);
  ASSERT_TRUE(agent_->runs.RecvFor(std::chrono::seconds(10)).has_value());
  ASSERT_FALSE(ChainPerformance("n2").is_null());
  EXPECT_EQ(Query("select intention_type from chat_record where request_id='n2'"), "common_agent");
  EXPECT_EQ(TitleRequests().size(), 1u);
  EXPECT_EQ(TitlePushes().size(), 1u);
}

TEST_F(TurnRecords, SixtyCharactersStayWholeAndNoUserStoresNothing) {
  AnswerTitle(Titled(60));
  EXPECT_EQ(Result("chat/ask", NewSessionAsk("w1", "whole"))["success"], true);
  ASSERT_TRUE(agent_->runs.RecvFor(std::chrono::seconds(10)).has_value());
  ASSERT_TRUE(base::testing::Eventually([&] { return Query("select session_title from chat_session where session_id='whole'") == Titled(60); }));
  EXPECT_EQ(TitlePushes().at(0)["sessionTitle"], Titled(60));

  auth::SetCachedUserInfo(nullptr);
  EXPECT_EQ(Result("chat/ask", NewSessionAsk("x1", "nobody"))["success"], true);
  ASSERT_TRUE(agent_->runs.RecvFor(std::chrono::seconds(10)).has_value());
  ASSERT_FALSE(ChainPerformance("x1").is_null());
  EXPECT_EQ(Query("select count(*) from chat_session where session_id='nobody'"), "0");
  EXPECT_EQ(Query("select count(*) from chat_record where request_id='x1'"), "0");
  EXPECT_EQ(TitleRequests().size(), 1u);
}

}  // namespace
}  // namespace kemor::core::api::agent::testing
