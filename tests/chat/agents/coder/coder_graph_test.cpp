// The coding agent graph: its routers and small nodes, the Stop hook's finish, and whole runs against the
// fake model service.
#include "chat/agents/coder/coder_graph.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent-manager/executor/executor.h"
#include "base/test_wait.h"
#include "chat/agents/coder/coder_processor.h"
#include "chat/agents/coder/node/graph_nodes.h"
#include "chat/agents/coder/node/llm_node.h"
#include "chat/agents/tool/file/list_dir.h"
#include "coder_fixture.h"
#include "compact_fixture.h"
#include "core/errors/errors.h"
#include "core/transport/fakes.h"
#include "definition/records.h"
#include "definition/request_keys.h"
#include "extension/hook/manager.h"
#include "remoting/remote_fixture.h"
#include "storage/database/chat_orm.h"
#include "util/fake_flags.h"
#include "util/offload.h"

namespace kemor::chat::agents::coder {
namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace graph = ::kemor::agent_graph::graph;
namespace ex = ::kemor::agent_manager::executor;
namespace hook = ::kemor::extension::hook;
namespace errs = ::kemor::core::errors;
namespace db = ::kemor::storage::database;
using nlohmann::json;
using testing::Ask;
using testing::FakeCoderChatContext;
using testing::Msg;
using testing::StateOf;
using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

std::vector<std::string> Keys(const base::Result<std::vector<std::string>>& r) { return r ? *r : std::vector<std::string>{"<error>"}; }

TEST(CoderRouters, ToolLimitStopsAtOrPastTheLimit) {
  ScopedEnv limit("TOOL_CALL_LIMIT", "2");
  auto s = StateOf(Ask("s", "r"));
  struct Case {
    int64_t count;
    const char* route;
  } cases[] = {{1, "llm"}, {2, "toolOverLimit"}, {3, "toolOverLimit"}};
  for (const auto& c : cases) {
    s->ToolCallCount = c.count;
    EXPECT_EQ(Keys(node::afterToolRouter(base::Background(), s)), std::vector<std::string>{c.route}) << c.count;
  }
}

TEST(CoderRouters, AfterModelTurn) {
  auto calling = testing::AssistantCalling("", {"c1"});
  struct Case {
    const char* name;
    int64_t code;
    bool overLimit;
    ag::MessagePtr last;
    const char* route;
  } cases[] = {
      {"confirmation code first", 10408, true, calling, "manualConfirm"},
      {"input too long", 0, true, calling, "tokenOverLimit"},
      {"tool calls", 0, false, calling, "tool"},
      {"plain answer", 0, false, Msg("assistant", "Done."), "finish"},
  };
  for (const auto& c : cases) {
    auto s = StateOf(Ask("s", "r"), {Msg("system", "sys"), Msg("user", "q"), c.last});
    s->ManualConfirmErrorCode = c.code;
    s->InputTokenOverLimit = c.overLimit;
    EXPECT_EQ(Keys(node::afterLlmRouter(base::Background(), s)), std::vector<std::string>{c.route}) << c.name;
  }
  auto s = StateOf(Ask("s", "r"));
  EXPECT_EQ(Keys(node::afterInitRouter(base::Background(), s)), std::vector<std::string>{"continue"});
  common::AskParamsOf(*s)->sessionType = "experts_add_user_message";
  EXPECT_EQ(Keys(node::afterInitRouter(base::Background(), s)), std::vector<std::string>{"finish"});
  s->HasPlanFinish = true;
  EXPECT_EQ(Keys(node::afterCheckRouter(base::Background(), s)), std::vector<std::string>{"finish"});
  s->StopHookBlocked = true;
  EXPECT_EQ(Keys(node::afterFinishRouter(base::Background(), s)), std::vector<std::string>{"continue"});
}

TEST(CoderNodes, ToolLimitStopAndResumeKeepThePlanReminderGap) {
  auto s = StateOf(Ask("s", "r"));
  s->ToolCallCount = 50;
  s->LastUpdateTasksToolCallCount = 47;
  ASSERT_TRUE(node::toolOverLimitNode(base::Background(), s));
  EXPECT_EQ(s->ManualConfirmErrorCode, 40429);
  ASSERT_TRUE(node::manualConfirmNode(base::Background(), s));
  EXPECT_EQ(s->ManualConfirmErrorCode, 0);
  EXPECT_EQ(s->ToolCallCount, 0);
  EXPECT_EQ(s->LastUpdateTasksToolCallCount, -3);

  s->ToolCallCount = 5;
  s->ManualConfirmErrorCode = 10408;  // other codes leave the counters
  ASSERT_TRUE(node::manualConfirmNode(base::Background(), s));
  EXPECT_EQ(s->ToolCallCount, 5);
  EXPECT_EQ(s->ManualConfirmErrorCode, 0);
}

TEST(CoderNodes, TokenOverLimitGivesUpOnTheFourthPass) {
  auto s = StateOf(Ask("s", "r"), {Msg("system", "sys"), Msg("user", "q")});
  s->TokenOverLimitCount = 3;
  s->InputTokenOverLimit = true;
  auto out = node::tokenOverLimitNode(base::Background(), s);
  ASSERT_FALSE(out);
  auto [u, ok] = errs::IsUnifiedError(out.error());
  ASSERT_TRUE(ok);
  EXPECT_EQ(u->Code, 500);
  EXPECT_EQ(u->Message, "token over limit after multiple compact attempts");
  EXPECT_FALSE(s->InputTokenOverLimit);
  EXPECT_EQ(s->TokenOverLimitCount, 4);
}

TEST(CoderNodes, NodesWithoutTheAgentContextFail) {
  auto s = StateOf(Ask("s", "r"), {Msg("user", "q")});
  auto tool = node::toolNode(base::Background(), s);
  ASSERT_FALSE(tool);
  EXPECT_EQ(tool.error().String(), "AgentContext not found");
  auto llm = node::llmNode(base::Background(), s);
  ASSERT_FALSE(llm);
  EXPECT_EQ(llm.error().String(), "AgentContext not found");
}

// A hook service whose Stop hook always blocks with a reason.
class BlockingStopHook : public hook::HookService, public hook::HookManager,
                         public std::enable_shared_from_this<BlockingStopHook> {
 public:
  std::vector<json> dispatched;
  int blocks = 1000;  // how many dispatches block before the hook lets the run end
  std::shared_ptr<hook::HookManager> GetOrCreateManager(const std::string& f) override {
    return f.empty() ? nullptr : shared_from_this();
  }
  bool HasAnyHooks() const override { return true; }
  bool HasHooks(const std::string& e) const override { return e == hook::kEventStop; }
  base::Result<std::shared_ptr<hook::HookOutput>> Dispatch(const base::Context&, hook::HookInput& in) override {
    dispatched.push_back(json::parse(hook::HookInputToJson(in).dump()));
    auto out = std::make_shared<hook::HookOutput>();
    if (blocks-- <= 0) return out;
    out->ExitCode = 2;
    out->Stderr = "R";
    return out;
  }
  std::shared_ptr<hook::TranscriptWriter> GetOrInitTranscriptManager(const std::string&) override { return nullptr; }
};

class StopHook : public testing::ChatDbFixture {
 protected:
  void SetUp() override { hook::SetHookService(hooks); }
  void TearDown() override { hook::SetHookService(nullptr); }
  static base::Context Ctx() {
    definition::WorkspaceInfo w;
    w.WorkspaceFolders.push_back({"file:///proj", "p"});
    return base::WithValue(base::Background(), definition::kContextKeyWorkspace, w);
  }
  std::shared_ptr<BlockingStopHook> hooks = std::make_shared<BlockingStopHook>();
};

TEST_F(StopHook, SendsTheRunBackThreeTimesInARowThenFinishes) {
  auto s = StateOf(Ask("s-hook", "r-hook"), {Msg("system", "sys"), Msg("user", "q"), Msg("assistant", "Done.")});
  for (int pass = 1; pass <= 3; ++pass) {
    ASSERT_TRUE(node::finishToolNode(Ctx(), s));
    EXPECT_TRUE(s->StopHookBlocked) << pass;
    const auto& last = s->ShortTermMemory->Messages().back();
    EXPECT_EQ(last->Role, "user");
    EXPECT_EQ(last->Content, "Stop hook feedback:\nR");
    s->ShortTermMemory->AddMessage(Msg("assistant", "Done again."));
  }
  ASSERT_EQ(hooks->dispatched.size(), 3u);
  EXPECT_EQ(hooks->dispatched[0].value("stop_hook_active", false), false);
  EXPECT_EQ(hooks->dispatched[1].value("stop_hook_active", false), true);
  EXPECT_EQ(hooks->dispatched[1].value("last_assistant_message", ""), "Done again.");
  const size_t before = s->ShortTermMemory->Messages().size();
  ASSERT_TRUE(node::finishToolNode(Ctx(), s));
  EXPECT_FALSE(s->StopHookBlocked) << "a fourth block in a row finishes the run";
  EXPECT_EQ(s->ShortTermMemory->Messages().size(), before);
  EXPECT_EQ(Keys(node::afterFinishRouter(base::Background(), s)), std::vector<std::string>{"end"});
}

std::string Chunk(const json& delta, const json& finish = nullptr) {
  json c{{"id", "resp_chunk"}, {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
  return FakeRemoteService::Envelope(c.dump());
}

SseScript Turn(std::vector<std::string> chunks) {
  SseScript s;
  for (auto& c : chunks) s.Data(c);
  s.Data(FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
  return s;
}

SseScript ToolTurn(const std::string& id, const std::string& name, const std::string& args,
                   const std::string& finish = "tool_calls", const std::string& text = "") {
  json fn{{"name", name}, {"arguments", args}};
  json call{{"index", 0}, {"id", id}, {"type", "function"}, {"function", fn}};
  return Turn({Chunk({{"content", text}, {"tool_calls", json::array({call})}}), Chunk(json::object(), finish)});
}

SseScript TextTurn(const std::string& text) { return Turn({Chunk({{"content", text}}), Chunk(json::object(), "stop")}); }

// The first two messages of a run, as the turn's initialisation would leave them.
base::Result<graph::StatePtr> SeedInit(const base::Context&, graph::StatePtr in) {
  auto s = std::dynamic_pointer_cast<common::CoderAgentState>(in);
  s->ShortTermMemory->AppendMessages({Msg("system", "You are a coding agent."), Msg("user", "list the folder")});
  return in;
}

CoderNodes TestNodes() {
  return CoderNodes{SeedInit,
                    node::llmNode,
                    node::toolNode,
                    node::toolOverLimitNode,
                    node::manualConfirmNode,
                    node::finishToolNode,
                    node::checkNode,
                    node::tokenOverLimitNode,
                    node::afterInitRouter,
                    node::afterLlmRouter,
                    node::afterToolRouter,
                    node::afterCheckRouter,
                    node::afterFinishRouter};
}

class CoderRun : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    // The conversation offload goes under the user's home: keep it in the test's folder.
    if (const char* h = std::getenv("HOME")) home_ = h;
    ::setenv("HOME", (std::filesystem::path(dir_.Path()) / "home").c_str(), 1);
    db_ = std::make_unique<testing::ScopedChatDb>();
    flags_.stored["client.agent.output.max_token.rate"] = "0";
    std::ofstream(std::filesystem::path(root_) / "README.md") << "# hi\n";
    auto listDir = tool::file::NewListDirTool({root_, {}});
    ASSERT_TRUE(listDir);
    auto agentCtx = std::make_shared<common::AgentContext>();
    agentCtx->Tools.push_back(*listDir);
    cc_->AddValue(common::CtxKeyCoderAgentContext, agentCtx);
    definition::WorkspaceInfo w;
    w.WorkspaceFolders.push_back({"file://" + root_, "ws"});
    cc_->AddValue(definition::kContextKeyWorkspace, w);
    ask_->stream = true;
    ask_->closeTypewriter = true;
    cc_->AddValue(definition::kContextKeyChatAskParams, *ask_);  // as the coding-agent chain leaves it
    db::ChatRecord r;
    r.sessionId = ask_->sessionId;
    r.requestId = ask_->requestId;
    ASSERT_TRUE(db::ChatRecordTemplate()->InsertChat(r));
  }
  void TearDown() override {
    db_.reset();
    if (home_.empty()) {
      ::unsetenv("HOME");
    } else {
      ::setenv("HOME", home_.c_str(), 1);
    }
    RemoteFixture::TearDown();
  }
  std::shared_ptr<ex::Executor> NewExecutor() {
    auto config = std::make_shared<ex::GraphConfig>(ex::GraphConfig{kCoderGraphName, newCoderGraph(TestNodes()),
                                                                     coderGraphOptions(),
                                                                     std::make_shared<CommonDevProcessorBuilder>()});
    return ex::SingleGraphExecutorBuilder(config).Build();
  }
  std::map<std::string, std::any> Inputs() { return {{"key_chat_ask_params", ask_}}; }
  std::vector<json> ModelBodies() {
    std::vector<json> out;
    for (const auto& r : fake->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
      out.push_back(json::parse(fake->DecodedBody(r)));
    }
    return out;
  }
  static std::vector<std::string> StoredRoles() {
    std::vector<std::string> out;
    auto rows = service::SessionServiceManager()->GetChatMessageBySession("sess-run");
    EXPECT_TRUE(rows);
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.role);
    }
    return out;
  }
  static std::vector<std::string> Roles(const graph::StatePtr& s) {
    std::vector<std::string> out;
    for (const auto& m : std::dynamic_pointer_cast<common::CoderAgentState>(s)->ShortTermMemory->Messages()) {
      out.push_back(m->Role);
    }
    return out;
  }

  std::unique_ptr<testing::ScopedChatDb> db_;
  std::string home_;
  ::kemor::util::testing::FakeFlags flags_;
  kemor::testing::TempDir dir_{"coderws"};
  std::string root_ = std::filesystem::canonical(dir_.Path()).string();
  std::shared_ptr<FakeCoderChatContext> cc_ = std::make_shared<FakeCoderChatContext>();
  std::shared_ptr<definition::AskParams> ask_ = Ask("sess-run", "req-run");
};

std::vector<std::string> Without(std::vector<std::string> calls, const std::string& drop) {
  std::erase(calls, drop);
  return calls;
}

TEST_F(CoderRun, ToolTurnThenFinalAnswer) {
  fake->QueueModelStream(ToolTurn("c1", "list_dir", R"({"path":"."})"));
  fake->QueueModelStream(TextTurn("Done."));
  fake->SetModelStream(TextTurn("unexpected third turn"));
  auto out = NewExecutor()->RunSyncWithOutput(cc_->Ctx(), Inputs());
  ASSERT_TRUE(out) << out.error().String();
  EXPECT_EQ(Roles(*out), (std::vector<std::string>{"system", "user", "assistant", "tool", "assistant"}));
  EXPECT_EQ(Without(cc_->handler->Calls(), "usage"), (std::vector<std::string>{"finish 200 success"}));
  auto pushes = cc_->callbacks->Pushes();
  ASSERT_FALSE(pushes.empty());
  EXPECT_EQ(pushes.front(), "RUNNING c1");
  EXPECT_EQ(pushes.back(), "FINISHED c1");

  auto bodies = ModelBodies();
  ASSERT_EQ(bodies.size(), 2u);
  ASSERT_EQ(bodies[0]["tools"].size(), 1u);
  EXPECT_EQ(bodies[0]["tools"][0]["function"]["name"], "list_dir");
  const auto& second = bodies[1]["messages"];
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[3]["role"], "tool");
  EXPECT_NE(second[3]["content"].get<std::string>().find("README.md"), std::string::npos) << second[3].dump();

  EXPECT_EQ(StoredRoles(), (std::vector<std::string>{"assistant", "tool", "assistant"}));
  auto offload = ::kemor::util::GetConversationOffloadFilePath(root_, "sess-run");
  ASSERT_TRUE(offload);
  EXPECT_EQ(std::filesystem::path(*offload).filename(), "sess-run.txt");
  std::ifstream in(*offload);
  const std::string transcript((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(transcript.find("--- Request: req-run ---"), std::string::npos) << transcript;
  auto state = std::dynamic_pointer_cast<common::CoderAgentState>(*out);
  EXPECT_EQ(state->ToolCallCount, 1);
  EXPECT_EQ(state->LLMCallCount, 2);
  const auto& answer = state->ShortTermMemory->Messages().back();
  EXPECT_EQ(answer->Content, "Done.");
  EXPECT_EQ(answer->Extra.at("toolNames"), json::array({"list_dir"}));
}

TEST_F(CoderRun, ToolLimitStopsForTheUserAndResumesWithAFreshAllowance) {
  ScopedEnv limit("TOOL_CALL_LIMIT", "1");
  fake->QueueModelStream(ToolTurn("c1", "list_dir", R"({"path":"."})"));
  fake->QueueModelStream(ToolTurn("c2", "list_dir", R"({"path":"."})"));
  fake->QueueModelStream(TextTurn("Done."));
  auto exec = NewExecutor();
  base::Result<graph::StatePtr> out = base::Fail("not run");
  std::thread run([&] { out = exec->RunSyncWithOutput(cc_->Ctx(), Inputs()); });
  auto resumes = [&] {
    size_t n = 0;
    for (const auto& c : cc_->handler->Calls()) n += c == "resume 40429";
    return n;
  };
  ASSERT_TRUE(base::testing::Eventually([&] { return resumes() == 1; }));
  EXPECT_EQ(ModelBodies().size(), 1u) << "the run waits before the next model turn";
  ASSERT_TRUE(exec->Resume(cc_->Ctx(), definition::ToolConfirmRequest{}));
  ASSERT_TRUE(base::testing::Eventually([&] { return resumes() == 2; }));
  ASSERT_TRUE(exec->Resume(cc_->Ctx(), definition::ToolConfirmRequest{}));
  run.join();
  ASSERT_TRUE(out) << out.error().String();
  // The resumed run goes on with the kept copy of the state: what it did is in the store.
  EXPECT_EQ(StoredRoles(), (std::vector<std::string>{"assistant", "tool", "assistant", "tool", "assistant"}));
  EXPECT_EQ(ModelBodies().size(), 3u);
  EXPECT_EQ(Without(cc_->handler->Calls(), "usage"),
            (std::vector<std::string>{"resume 40429", "resume 40429", "finish 200 success"}));
}

TEST_F(CoderRun, ModelErrorsStopForConfirmationOrEndTheRun) {
  {
    SseScript s;
    s.Data(FakeRemoteService::Envelope("slow down", 429));
    fake->SetModelStream(s);
    auto out = NewExecutor()->RunSyncWithOutput(cc_->Ctx(), Inputs());
    ASSERT_TRUE(out);
    EXPECT_EQ(Without(cc_->handler->Calls(), "usage"), (std::vector<std::string>{"finish 429 slow down"}));
  }
  cc_->handler->calls.clear();
  {
    SseScript s;
    s.Data(FakeRemoteService::Envelope("busy", 503));
    fake->SetModelStream(s);
    auto [ctx, cancel] = base::WithCancel(cc_->Ctx());
    auto exec = NewExecutor();
    base::Result<graph::StatePtr> out = base::Fail("not run");
    std::thread run([&, ctx = ctx] { out = exec->RunSyncWithOutput(ctx, Inputs()); });
    ASSERT_TRUE(base::testing::Eventually([&] { return !cc_->handler->Calls().empty(); }));
    EXPECT_EQ(cc_->handler->Calls(), (std::vector<std::string>{"resume 80500"}));
    cancel();
    run.join();
    EXPECT_EQ(cc_->handler->Calls(), (std::vector<std::string>{"resume 80500", "cancel"}));
  }
}

TEST_F(CoderRun, ErrorFinishWithAnEditCallIsKeptAndItsCallsRun) {
  fake->QueueModelStream(ToolTurn("e1", "search_replace", R"({"file_path":"README.md"})", "error_finish", "editing"));
  fake->QueueModelStream(TextTurn("Done."));
  auto out = NewExecutor()->RunSyncWithOutput(cc_->Ctx(), Inputs());
  ASSERT_TRUE(out) << out.error().String();
  EXPECT_EQ(Roles(*out), (std::vector<std::string>{"system", "user", "assistant", "tool", "assistant"}));
  auto state = std::dynamic_pointer_cast<common::CoderAgentState>(*out);
  EXPECT_EQ(state->ShortTermMemory->Messages()[2]->ResponseMeta.FinishReason, "length");
  EXPECT_EQ(Without(cc_->handler->Calls(), "usage"), (std::vector<std::string>{"finish 200 success"}));
}

TEST_F(CoderRun, InputTooLongCompactsThreeTimesThenGivesUp) {
  auto peer = std::make_shared<::kemor::core::transport::testing::RecordingPeer>();
  auto client = ::kemor::core::transport::NewIPCClient();
  client->Bind(peer);
  SseScript tooLong;
  tooLong.Data(FakeRemoteService::Envelope("input too long", 413));
  for (int i = 0; i < 3; ++i) {
    fake->QueueModelStream(tooLong);
    fake->QueueModelStream(TextTurn("<summary>the user wants the folder listed</summary>"));
  }
  fake->QueueModelStream(tooLong);
  auto out = NewExecutor()->RunSyncWithOutput(::kemor::core::transport::WithClient(cc_->Ctx(), client), Inputs());
  ASSERT_TRUE(out) << out.error().String();
  EXPECT_EQ(Without(cc_->handler->Calls(), "usage"),
            (std::vector<std::string>{"finish 500 token over limit after multiple compact attempts"}));
  std::vector<std::string> statuses;
  ASSERT_TRUE(base::testing::Eventually([&] {
    statuses.clear();
    for (const auto& c : peer->SentCalls()) {
      if (c.method == "context/compact/sync") statuses.push_back(json::parse(*c.params).value("status", ""));
    }
    return statuses.size() >= 6;
  }));
  EXPECT_EQ(statuses, (std::vector<std::string>{"running", "success", "running", "success", "running", "success"}));
  definition::ChatRecord key;
  key.sessionId = "sess-run";
  key.requestId = "req-run";
  auto record = db::ChatRecordTemplate()->GetChat(key);
  ASSERT_TRUE(record);
  EXPECT_EQ(json::parse(record->errorResult),
            (json{{"finishCode", 500}, {"reason", "token over limit after multiple compact attempts"}}));
}

TEST_F(CoderRun, StopHookFeedbackReachesTheNextModelRequest) {
  auto hooks = std::make_shared<BlockingStopHook>();
  hooks->blocks = 1;
  hook::SetHookService(hooks);
  fake->QueueModelStream(TextTurn("Done."));
  fake->QueueModelStream(TextTurn("Really done."));
  auto out = NewExecutor()->RunSyncWithOutput(cc_->Ctx(), Inputs());
  hook::SetHookService(nullptr);
  ASSERT_TRUE(out) << out.error().String();
  auto bodies = ModelBodies();
  ASSERT_EQ(bodies.size(), 2u);
  const auto& last = bodies[1]["messages"].back();
  EXPECT_EQ(last["role"], "user");
  EXPECT_EQ(last["content"], "Stop hook feedback:\nR");
  ASSERT_EQ(hooks->dispatched.size(), 2u);
  EXPECT_EQ(hooks->dispatched[1].value("stop_hook_active", false), true);
  EXPECT_EQ(Without(cc_->handler->Calls(), "usage"), (std::vector<std::string>{"finish 200 success"}));
}

}  // namespace
}  // namespace kemor::chat::agents::coder
