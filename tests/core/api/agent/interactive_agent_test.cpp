// The interactive agent graph run under an engine chat context, against the fake model service, with the
// JSON-RPC test client on the engine's socket as the editor and the rows of local.db: a tool turn, the
// model-call limit resumed over the socket, retryable and token-limit failures, a team member's inbox
// wait on a fake clock, and cancellation during a tool turn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "agent-graph/memory/memory.h"
#include "agent-graph/tool/invokable.h"
#include "agent-manager/executor/executor.h"
#include "agent-manager/server/server.h"
#include "auth/user_info.h"
#include "base/clock.h"
#include "base/test_wait.h"
#include "chat/agents/prebuild/common/agent.h"
#include "chat/agents/prebuild/common/nodes/model_nodes.h"
#include "chat/agents/prebuild/interactive/interactive.h"
#include "chat/experts/messaging/inbox.h"
#include "chat/service/session_service.h"
#include "agent_fixture.h"
#include "core/api/agent/agent.h"
#include "core/api/agent/context/context.h"
#include "core/errors/errors.h"
#include "core/transport/ipc/ipc_server.h"
#include "definition/chat_ask_records.h"
#include "prompt/engine.h"
#include "remoting/remote_fixture.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/jsonrpc_test_client.h"

namespace kemor::core::api::agent::testing {
namespace {

using namespace std::chrono_literals;
using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;
using nlohmann::json;
namespace tr = core::transport;
namespace rpc = core::transport::handler::rpc;
namespace db = storage::database;
namespace kit = ::kemor::agent_graph::tool;
namespace kitdef = ::kemor::agent_graph::definition;
namespace ex = ::kemor::agent_manager::executor;
namespace graph = ::kemor::agent_graph::graph;
namespace pc = ::kemor::chat::agents::prebuild::common;
namespace ia = ::kemor::chat::agents::prebuild::interactive;
namespace msg = ::kemor::chat::experts::messaging;

std::string Chunk(const json& delta, const json& finish = nullptr) {
  json c{{"id", "chunk-id"}, {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
  return FakeRemoteService::Envelope(c.dump());
}

std::string Usage(int64_t total) {
  return FakeRemoteService::Envelope(
      json{{"id", "u"}, {"choices", json::array()},
           {"usage", {{"prompt_tokens", total - 1}, {"completion_tokens", 1}, {"total_tokens", total}}}}
          .dump());
}

SseScript ToolCallAnswer(const std::string& id, const std::string& name, const std::string& args) {
  SseScript s;
  s.Data(Chunk({{"tool_calls", json::array({{{"index", 0}, {"id", id}, {"type", "function"},
                                              {"function", {{"name", name}, {"arguments", args}}}}})}}))
      .Data(Chunk(json::object(), "tool_calls"))
      .Data(Usage(20))
      .Data(FakeRemoteService::Envelope("[DONE]"))
      .Data("done", std::string("finish"));
  return s;
}

SseScript TextAnswer(const std::string& text) {
  SseScript s;
  s.Data(Chunk({{"content", text}}))
      .Data(Chunk(json::object(), "stop"))
      .Data(Usage(10))
      .Data(FakeRemoteService::Envelope("[DONE]"))
      .Data("done", std::string("finish"));
  return s;
}

SseScript FailingAnswer(const std::string& body, int status) {
  SseScript s;
  s.Data(FakeRemoteService::Envelope(body, status));
  return s;
}

// A tool that answers at once, or waits until its gate opens (then sees the run's context end).
class QuickTool : public kit::InvokableTool {
 public:
  explicit QuickTool(std::string name) : name_(std::move(name)) {}
  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context&) const override {
    auto i = std::make_shared<kit::ToolInfo>();
    i->Name = name_;
    i->Description = "test tool";
    i->RawParameters = json{{"type", "object"}};
    return i;
  }
  kit::InvokeResult Invoke(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>&,
                           const std::vector<kit::Option>&) const override {
    ++calls;
    if (block) {
      started = true;
      ctx.Wait();
    }
    auto out = std::make_shared<kit::ToolOutput>();
    out->Content = name_ + " result";
    return {out, std::nullopt};
  }
  mutable std::atomic<int> calls{0};
  mutable std::atomic<bool> started{false};
  bool block = false;

 private:
  std::string name_;
};

// Hands the graph the state the test made and records the run's statuses and nodes.
class RecordingProcessor : public ex::DataProcessor, public ex::DataProcessorBuilder,
                           public std::enable_shared_from_this<RecordingProcessor> {
 public:
  explicit RecordingProcessor(std::shared_ptr<pc::SimpleAgentState> s) : state(std::move(s)) {}
  std::shared_ptr<ex::DataProcessor> Build() override { return shared_from_this(); }
  base::Result<graph::StatePtr> ConvertInitInput(const base::Context&, const std::any&) override { return state; }
  base::Result<graph::StatePtr> ConvertResumeInput(const std::any&, const graph::StatePtr& current) override {
    return current;
  }
  void HandleGraphEvent(const base::Context&, const graph::Event& e) override {
    if (const auto* p = std::get_if<graph::StatusChangedPayload>(&e.PayLoad)) {
      std::lock_guard l(mu);
      statuses.push_back(p->Status);
      if (p->InnerErr) errors.push_back(p->InnerErr->String());
    }
  }
  base::Result<bool> ResponsibleFor(const std::any&, const graph::StatePtr&) override { return true; }
  void HandleNodeEnd(const base::Context&, const graph::StatePtr&, const graph::NodeMeta&) override {}
  void HandleNodeError(const base::Context&, const graph::StatePtr&, const graph::NodeMeta&, const base::Error&) override {}
  void HandleNodeStart(const base::Context&, const graph::StatePtr&, const graph::NodeMeta& meta) override {
    std::lock_guard l(mu);
    nodes.push_back(meta.at("name"));
  }
  std::string LastStatus() {
    std::lock_guard l(mu);
    return statuses.empty() ? "" : statuses.back();
  }
  std::vector<std::string> Nodes() {
    std::lock_guard l(mu);
    return nodes;
  }

  std::shared_ptr<pc::SimpleAgentState> state;
  std::mutex mu;
  std::vector<std::string> statuses, errors, nodes;
};

class InteractiveAgent : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    InitAgentHandlersOnce();
    server_ = rpc::NewZarnServer(rpc::InitializeProcessors(""), false);
    auto opened = db::InitDatabaseWithPath((dir / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    ::kemor::chat::service::InitSessionService();
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "u1";
    u->OrgId = "o1";
    auth::SetCachedUserInfo(u);
    ASSERT_TRUE(prompt::InitializeRepo());

    ipc_ = std::make_shared<tr::ipc::IPCServer>(server_, tr::ipc::IPCServerConfig{sockDir_.File("k.sock"), 0600});
    ipc_->Start();
    ASSERT_TRUE(base::testing::Eventually([&] { return ipc_->Listening(); }));
    for (const char* m : {"tool/call/sync", "chat/answer", "chat/finish", "context/usage/sync", "chat/publish/notice"}) {
      editor_.Handle(m, [](const json&) -> std::expected<json, kemor::testing::RpcError> { return json::object(); });
    }
    ASSERT_TRUE(editor_.ConnectUnix(ipc_->Config().Path).has_value());
    ASSERT_TRUE(base::testing::Eventually([&] { return ipc_->GetClientList().size() == 1; }));
    auto client = ipc_->GetClientList()[0];
    hc_.SetCtx(tr::WithClient(base::Background(), client));
    hc_.Client = client;
    hc_.Workspace.WorkspaceFolders.push_back({"file:///w", "w"});
    hc_.Selector = std::make_shared<rpc::ProcessorSelector>(&processors_);
  }
  void TearDown() override {
    base::SetClock(nullptr);
    editor_.Close();
    ipc_->Stop();
    db::Close();
    auth::SetCachedUserInfo(nullptr);
    RemoteFixture::TearDown();
  }

  static definition::AskParams Ask() {
    definition::AskParams a;
    a.requestId = "req-1";
    a.sessionId = "sess-1";
    a.stream = true;
    a.mode = "agent";
    a.sessionType = "assistant";
    a.chatTask = "FREE_INPUT";
    return a;
  }

  // The run's state and config; the chat context becomes the run's context.
  struct Run {
    std::shared_ptr<pc::SimpleAgentState> state;
    std::shared_ptr<RecordingProcessor> processor;
    std::shared_ptr<ia::AgentConfig> config;
    std::shared_ptr<pc::NoticeProcessor> notices;
    base::Context ctx;
  };
  Run Prepare(std::vector<std::shared_ptr<kit::BaseTool>> tools) {
    Run r;
    auto cc = context::NewChatContext(hc_, Ask());
    r.ctx = cc->Ctx();
    r.state = std::make_shared<pc::SimpleAgentState>();
    r.state->Inputs = std::make_shared<pc::AgentInputs>();
    r.state->Inputs->Store(std::string(::kemor::chat::agents::support::kKeyChatAskParams),
                           std::make_shared<definition::AskParams>(Ask()));
    r.notices = std::make_shared<pc::NoticeProcessor>();
    r.state->Inputs->Store(std::string(pc::kKeyAgentStateInChan), r.notices->StateInChan);
    r.state->CtxForClient = r.ctx;
    r.state->ShortTermMemory = ::kemor::agent_graph::memory::NewTokenLimitedMemory(100000, "test-model");
    r.state->RuntimeMeta = std::make_shared<pc::RuntimeMeta>();
    r.state->RuntimeMeta->SessionId = "sess-1";
    r.state->RuntimeMeta->RequestId = "req-1";
    r.state->RuntimeMeta->ParentToolCallId = "parent-call";
    r.processor = std::make_shared<RecordingProcessor>(r.state);
    r.config = std::make_shared<ia::AgentConfig>();
    r.config->AgentId = "agent_sub";
    r.config->TaskId = "sub";
    r.config->SessionType = "sub_agent";
    r.config->SystemMessage.Role = kitdef::kRoleSystem;
    r.config->SystemMessage.Content = "You are a helper.";
    r.config->UserMessage.Role = kitdef::kRoleUser;
    r.config->UserMessage.Content = "Read a.txt";
    r.config->Tools = std::move(tools);
    r.config->StoreMessage = true;
    r.config->ProcessorBuilder = r.processor;
    return r;
  }
  base::Result<graph::StatePtr> Execute(Run& r, const base::Context& ctx) {
    auto agent = ia::NewAgent(ctx, r.config);
    EXPECT_TRUE(agent);
    if (!agent) return base::Fail("no agent");
    return pc::RunWithNoticeProcessor(**agent, ctx, "req-1", r.notices, std::any{});
  }

  static std::vector<std::string> Roles(const std::vector<kitdef::MessagePtr>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m->Role);
    return out;
  }
  static std::vector<db::ChatMessage> Rows() {
    auto rows = db::ChatMessageTemplate()->ListChatMessageByRequest("req-1");
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<db::ChatMessage>{};
  }

  std::shared_ptr<rpc::ZarnServer> server_;
  kemor::testing::TempDir sockDir_{"iasock"};
  std::shared_ptr<tr::ipc::IPCServer> ipc_;
  kemor::testing::JsonRpcTestClient editor_;
  rpc::Processors processors_{{"others", rpc::standin::NewProcessor("others")}};
  rpc::HandlerContext hc_;
};

TEST_F(InteractiveAgent, ToolTurnThenAnswerReachesTranscriptDatabaseAndEditor) {
  fake->QueueModelStream(ToolCallAnswer("call-1", "read_file", R"({"file_path":"/w/a.txt"})"));
  fake->QueueModelStream(TextAnswer("done"));
  auto tool = std::make_shared<QuickTool>("read_file");
  auto r = Prepare({tool});
  auto out = Execute(r, r.ctx);
  ASSERT_TRUE(out) << out.error().String();
  EXPECT_EQ(r.processor->LastStatus(), graph::StatusDone);

  const auto& transcript = r.state->ShortTermMemory->Messages();
  EXPECT_EQ(Roles(transcript), (std::vector<std::string>{"system", "user", "assistant", "tool", "assistant"}));
  ASSERT_EQ(transcript.size(), 5u);
  EXPECT_EQ(transcript[2]->ToolCalls.at(0).Function.Name, "read_file");
  EXPECT_EQ(transcript[3]->Content, "read_file result");
  EXPECT_EQ(transcript[4]->Content, "done");
  const json tag{{"ai-coding/sub-session-id", "sess-1"},
                 {"ai-coding/sub-request-id", "req-1"},
                 {"ai-coding/parent-tool-call-id", "parent-call"}};
  for (size_t i = 1; i < transcript.size(); ++i) {
    ASSERT_TRUE(transcript[i]->Extra.contains("sessionUpdateMeta")) << i;
    EXPECT_EQ(json::parse(transcript[i]->Extra.at("sessionUpdateMeta").dump()), tag) << i;
  }
  EXPECT_FALSE(transcript[0]->Extra.contains("sessionUpdateMeta"));
  EXPECT_FALSE(transcript[3]->Extra.contains("toolCallResult"));
  EXPECT_EQ(r.state->LLMCallCount, 2);
  EXPECT_EQ(r.state->TokenUsage.TotalTokens, 30);

  auto rows = Rows();
  std::vector<std::string> roles;
  for (const auto& row : rows) roles.push_back(row.role);
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "assistant", "tool", "assistant"}));
  ASSERT_EQ(rows.size(), 4u);
  auto toolResult = json::parse(rows[2].toolResult);
  EXPECT_EQ(toolResult["toolCallId"], "call-1");
  EXPECT_EQ(toolResult["extraParameters"]["tool_call_meta"], tag);
  EXPECT_FALSE(json::parse(rows[2].content)["extra"].contains("keyToolCallRequest"));

  ASSERT_TRUE(base::testing::Eventually([&] { return editor_.Requests("tool/call/sync").size() >= 3; }));
  std::vector<std::string> states;
  for (const auto& p : editor_.Requests("tool/call/sync")) {
    if (p["params"]["toolCallId"] == "call-1") states.push_back(p["params"]["toolCallStatus"]);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"INIT", "RUNNING", "FINISHED"}));
  bool sawBlock = false;
  for (const auto& p : editor_.Requests("chat/answer")) {
    const std::string text = p["params"].value("text", "");
    sawBlock = sawBlock || (text.find("toolCall::read_file") != std::string::npos && text.find("call-1") != std::string::npos);
  }
  EXPECT_TRUE(sawBlock);
}

TEST_F(InteractiveAgent, ModelCallLimitWaitsForResumeOverTheSocket) {
  fake->QueueModelStream(ToolCallAnswer("call-1", "read_file", "{}"));
  fake->QueueModelStream(ToolCallAnswer("call-2", "read_file", "{}"));
  fake->QueueModelStream(TextAnswer("done"));
  auto r = Prepare({std::make_shared<QuickTool>("read_file")});
  r.config->MaxLLMCallCount = 2;
  auto run = std::async(std::launch::async, [&] { return Execute(r, r.ctx); });
  auto notice = editor_.WaitForRequest("chat/publish/notice", 10s);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ((*notice)["params"]["data"]["reasonForCode"], 40429);
  EXPECT_EQ(r.processor->Nodes().back(), "ManualConfirmNode");
  auto resumed = editor_.Call("chat/receive/notice",
                              json{{"processType", "Resume"}, {"requestId", "req-1"}, {"sessionId", "sess-1"}});
  ASSERT_TRUE(resumed) << resumed.error().String();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(run.get());
  EXPECT_EQ(r.processor->LastStatus(), graph::StatusDone);
  EXPECT_EQ(r.state->RuntimeMeta->ManualConfirmErrorCode, 0);
  // Reset to 0 by the resume, then one model answer after it.
  EXPECT_EQ(r.state->LLMCallCount, 1);
  auto nodes = r.processor->Nodes();
  EXPECT_EQ(std::count(nodes.begin(), nodes.end(), "ToolOverLimitNode"), 1);
  EXPECT_EQ(nodes.back(), "FinishNode");

  // The run is over: a late resume is told there is no agent instead of waiting.
  ::kemor::chat::agents::support::SetAgentServer(std::make_shared<::kemor::agent_manager::server::AgentServer>());
  auto late = editor_.Call("chat/receive/notice",
                           json{{"processType", "Resume"}, {"requestId", "req-1"}, {"sessionId", "sess-1"}}, 5s);
  ::kemor::chat::agents::support::SetAgentServer(nullptr);
  ASSERT_TRUE(late) << late.error().String();
  EXPECT_EQ((*late)["result"]["successful"], false);
  EXPECT_NE((*late)["result"].value("errorMessage", "").find("agent not exists"), std::string::npos) << late->dump();
}

TEST_F(InteractiveAgent, RetryableFailureWaitsAndRepeatedTokenOverflowEndsTheRun) {
  {
    fake->QueueModelStream(FailingAnswer(R"({"error":{"code":"other","message":"m"}})", 400));
    fake->QueueModelStream(TextAnswer("done"));
    auto r = Prepare({});
    r.config->NeedManualConfirm = true;
    auto run = std::async(std::launch::async, [&] { return Execute(r, r.ctx); });
    auto notice = editor_.WaitForRequest("chat/publish/notice", 10s);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ((*notice)["params"]["data"]["reasonForCode"], 500);
    EXPECT_EQ(r.state->RuntimeMeta->ManualConfirmErrorCode, 500);
    ASSERT_TRUE(editor_.Call("chat/receive/notice",
                             json{{"processType", "Resume"}, {"requestId", "req-1"}, {"sessionId", "sess-1"}}));
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(run.get());
    EXPECT_EQ(r.processor->LastStatus(), graph::StatusDone);
    EXPECT_EQ(r.state->ShortTermMemory->Messages().back()->Content, "done");
  }
  {
    // Each of the first three overflows is compacted by a summary request before the model is asked again.
    for (int i = 0; i < 4; ++i) {
      fake->QueueModelStream(FailingAnswer("too big", 413));
      if (i < 3) fake->QueueModelStream(TextAnswer("summary"));
    }
    auto r = Prepare({});
    auto out = Execute(r, r.ctx);
    ASSERT_TRUE(out);
    EXPECT_EQ(r.processor->LastStatus(), graph::StatusError);
    ASSERT_FALSE(r.processor->errors.empty());
    EXPECT_NE(r.processor->errors.back().find("token over limit after multiple compact attempts, count=4"),
              std::string::npos);
    EXPECT_EQ(r.state->RuntimeMeta->TokenOverLimitCount, 4);
    auto nodes = r.processor->Nodes();
    EXPECT_EQ(std::count(nodes.begin(), nodes.end(), "LLMNode"), 4);
  }
}

TEST_F(InteractiveAgent, TeamMemberWaitsForItsInboxAndReadsTheMessage) {
  kemor::testing::TempDir team("iateam");
  auto inbox = msg::NewInboxManager(::kemor::chat::experts::TeamStorage(team.Path().string()));
  fake->QueueModelStream(ToolCallAnswer("call-1", "SendMessage", R"({"to":"leader"})"));
  fake->QueueModelStream(TextAnswer("thanks"));
  auto r = Prepare({std::make_shared<QuickTool>("SendMessage")});
  r.config->InboxManager = inbox;
  r.config->InboxName = "worker";
  auto clock = std::make_shared<base::FakeClock>(base::Now());
  base::SetClock(clock);
  auto run = std::async(std::launch::async, [&] { return Execute(r, r.ctx); });
  ASSERT_TRUE(base::testing::Eventually([&] {
    auto n = r.processor->Nodes();
    return !n.empty() && n.back() == "WaitInboxNode";
  }, 10s));
  // The node has looked at the inbox once and now waits on its poll ticker (due in 10 s; the run's
  // heartbeat ticker is pending too, so a timer count does not tell).
  ASSERT_TRUE(clock->WaitForTimerDue(clock->Now() + std::chrono::seconds(10)));
  msg::InboxMessage m;
  m.MessageId = "m1";
  m.From = "leader";
  m.Text = "Here is the answer.";
  m.Summary = "answer";
  m.Timestamp = "2026-12-17T10:00:00Z";
  ASSERT_TRUE(inbox->inboxStore->Append("worker", m));
  // Nothing is read before the poll comes due.
  EXPECT_NE(run.wait_for(50ms), std::future_status::ready);
  for (int i = 0; i < 200 && run.wait_for(0s) != std::future_status::ready; ++i) {
    clock->Advance(10s);
    (void)run.wait_for(20ms);
  }
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  base::SetClock(nullptr);
  ASSERT_TRUE(run.get());
  EXPECT_EQ(r.processor->LastStatus(), graph::StatusDone);
  const auto& transcript = r.state->ShortTermMemory->Messages();
  EXPECT_EQ(Roles(transcript), (std::vector<std::string>{"system", "user", "assistant", "tool", "user", "assistant"}));
  EXPECT_EQ(transcript[4]->Content, msg::BuildContextFromMessages(m));
  auto unread = inbox->inboxStore->HasUnread("worker");
  ASSERT_TRUE(unread);
  EXPECT_FALSE(*unread);
  bool omitted = false;
  for (const auto& row : Rows()) {
    if (row.role == "user" && row.content.find("Here is the answer.") != std::string::npos) {
      omitted = json::parse(row.extra).value("acp_session_load_omit", false);
    }
  }
  EXPECT_TRUE(omitted);
}

TEST_F(InteractiveAgent, CancellingDuringAToolTurnEndsAsUserCanceled) {
  fake->QueueModelStream(ToolCallAnswer("call-1", "read_file", "{}"));
  auto tool = std::make_shared<QuickTool>("read_file");
  tool->block = true;
  auto r = Prepare({tool});
  auto [ctx, cancel] = base::WithCancel(r.ctx);
  auto run = std::async(std::launch::async, [&, c = ctx] { return Execute(r, c); });
  ASSERT_TRUE(base::testing::Eventually([&] { return tool->started.load(); }, 10s));
  cancel();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  (void)run.get();
  EXPECT_EQ(r.processor->LastStatus(), graph::StatusUserCanceled);
  auto nodes = r.processor->Nodes();
  EXPECT_EQ(std::count(nodes.begin(), nodes.end(), "LLMNode"), 1);
}

TEST_F(InteractiveAgent, ModelNodeEmptyAnswersAndErrorRoutes) {
  namespace nodes = ::kemor::chat::agents::prebuild::common::nodes;
  {
    SseScript empty;
    empty.Data(Chunk(json::object(), "stop")).Data(FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
    fake->QueueModelStream(empty);
    auto r = Prepare({});
    nodes::LLMNode n;
    n.StoreMessage = true;
    ASSERT_TRUE(n.Stream(r.ctx, r.state));
    ASSERT_EQ(r.state->ShortTermMemory->Messages().size(), 1u);
    EXPECT_EQ(r.state->ShortTermMemory->Messages()[0]->Content, "llm_return_empty");
    EXPECT_EQ(r.state->LLMCallCount, 1);
    EXPECT_EQ(r.state->TokenUsage.TotalTokens, 0);  // no usage reported
    EXPECT_EQ(Rows().size(), 1u);
  }
  struct Case {
    const char* name;
    SseScript script;
    bool meta, manual;
    bool fails;
    int64_t code;  // the error's code, or the recorded manual-confirmation code
    bool overLimit;
  };
  const Case cases[] = {
      {"token overflow marks the state", FailingAnswer("big", 413), true, false, false, 0, true},
      {"token overflow without meta ends the run", FailingAnswer("big", 413), false, false, true, 80411, false},
      {"400 without manual confirmation fails as 500", FailingAnswer(R"({"error":{"code":"x","message":"m"}})", 400), true,
       false, true, 500, false},
      {"400 with manual confirmation waits as 500", FailingAnswer(R"({"error":{"code":"x","message":"m"}})", 400), true,
       true, false, 500, false},
      {"429 is not retryable", FailingAnswer("slow", 429), true, true, true, 429, false},
  };
  for (const auto& c : cases) {
    fake->QueueModelStream(c.script);
    auto r = Prepare({});
    if (!c.meta) r.state->RuntimeMeta = nullptr;
    nodes::LLMNode n;
    n.NeedManualConfirm = c.manual;
    auto out = n.Stream(r.ctx, r.state);
    EXPECT_EQ(!out, c.fails) << c.name;
    if (!out) {
      auto [u, ok] = core::errors::IsUnifiedError(out.error());
      ASSERT_TRUE(ok) << c.name;
      EXPECT_EQ(u->Code, c.code) << c.name;
    } else if (c.meta) {
      EXPECT_EQ(r.state->RuntimeMeta->ManualConfirmErrorCode, c.code) << c.name;
      EXPECT_EQ(r.state->RuntimeMeta->InputTokenOverLimit, c.overLimit) << c.name;
    }
    EXPECT_TRUE(r.state->ShortTermMemory->Messages().empty()) << c.name;
    EXPECT_EQ(r.state->LLMCallCount, 0) << c.name;
  }
}

}  // namespace
}  // namespace kemor::core::api::agent::testing
