// A tool turn with the JSON-RPC test client on the engine's socket as the editor: parallel execution with
// its ordering locks, consent through tool/call/approve, hooks, the pushes of states and results with
// their stored copies in local.db, the response handler's answer text and the chat handler's finish.
#include <atomic>
#include <future>
#include <thread>

#include "agent-graph/memory/memory.h"
#include "agent-graph/tool/invokable.h"
#include "agent_fixture.h"
#include "base/test_wait.h"
#include "chat/agents/coder/common/tool_call_sync.h"
#include "chat/agents/coder/router.h"
#include "chat/agents/support/agent_reports.h"
#include "chat/agents/support/default_chat_handler.h"
#include "chat/agents/support/response_handler.h"
#include "chat/agents/support/tool_exec.h"
#include "chat/agents/support/tool_status.h"
#include "chat/agents/support/tool_sync.h"
#include "chat/agents/tool/agent/agent_response.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "chat/agents/tool/common/confirm.h"
#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/tool/plan/create_plan.h"
#include "chat/agents/tool/session/session_mode.h"
#include "chat/chains/common/context_keys.h"
#include "core/transport/ipc/ipc_server.h"
#include "definition/chat_ask_records.h"
#include "extension/hook/manager.h"
#include "support/jsonrpc_test_client.h"

namespace kemor::core::api::agent::testing {
namespace {

using namespace std::chrono_literals;
namespace support = ::kemor::chat::agents::support;
namespace kit = ::kemor::agent_graph::tool;
namespace kitdef = ::kemor::agent_graph::definition;
namespace tcommon = ::kemor::chat::agents::tool::common;
namespace hook = ::kemor::extension::hook;
using OJson = kitdef::Json;

// What the fake tools saw: start and end order and overlap of terminal calls.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> log;  // "start:<id>" / "end:<id>"
  std::vector<std::string> args;
  std::atomic<int> terminalsRunning{0};
  std::atomic<bool> terminalOverlap{false};
  void Add(std::string s) {
    std::lock_guard lk(mu);
    log.push_back(std::move(s));
  }
  size_t Index(const std::string& s) {
    std::lock_guard lk(mu);
    return std::find(log.begin(), log.end(), s) - log.begin();
  }
};

class FakeTool : public kit::InvokableTool {
 public:
  FakeTool(std::string name, std::shared_ptr<Recorder> rec, std::chrono::milliseconds work = 20ms, bool crash = false)
      : name_(std::move(name)), rec_(std::move(rec)), work_(work), crash_(crash) {}
  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context&) const override {
    auto i = std::make_shared<kit::ToolInfo>();
    i->Name = name_;
    return i;
  }
  kit::InvokeResult Invoke(const base::Context&, const std::shared_ptr<kit::ToolInput>& in,
                           const std::vector<kit::Option>&) const override {
    auto id = std::any_cast<std::string>(in->Extra.at("tool_call_id"));
    rec_->Add("start:" + id);
    if (in->Extra.contains("length_limit")) rec_->Add("limit:" + id);
    {
      std::lock_guard lk(rec_->mu);
      rec_->args.push_back(in->Arguments);
    }
    const bool terminal = name_ == "run_in_terminal";
    if (terminal && rec_->terminalsRunning.fetch_add(1) > 0) rec_->terminalOverlap = true;
    std::this_thread::sleep_for(work_);
    if (terminal) rec_->terminalsRunning.fetch_sub(1);
    if (crash_) throw std::runtime_error("tool blew up");
    rec_->Add("end:" + id);
    auto out = std::make_shared<kit::ToolOutput>();
    out->Content = name_ + " done";
    if (name_ == "list_dir") {
      auto r = std::make_shared<::kemor::chat::agents::tool::file::ListDirResponse>();
      r->Files.push_back({"src", "/w/src", 0, true, 3});
      out->RawData = r;
    }
    return {out, std::nullopt};
  }

 private:
  std::string name_;
  std::shared_ptr<Recorder> rec_;
  std::chrono::milliseconds work_;
  bool crash_;
};

class TurnState : public support::BaseMemoryState {
 public:
  TurnState(base::Context client, std::string session) : client_(std::move(client)), session_(std::move(session)) {}
  std::shared_ptr<agent_graph::graph::State> Clone() const override { return nullptr; }
  std::shared_ptr<agent_graph::graph::State> FromChainOutput(const std::map<std::string, std::any>&) const override {
    return nullptr;
  }
  std::map<std::string, std::any> ToChainInput() const override {
    definition::AskParams a;
    a.sessionId = session_;
    a.requestId = "req-1";
    return {{support::kKeyChatAskParams, a}};
  }
  base::Context GetCtxForClient() const override { return client_; }
  std::shared_ptr<agent_graph::memory::ShortTermMemory> GetShortTermMemory() const override { return mem_; }
  std::shared_ptr<agent_graph::memory::BaseShortTermMemory> mem_ = std::make_shared<agent_graph::memory::BaseShortTermMemory>(nullptr);

 private:
  base::Context client_;
  std::string session_;
};

kitdef::ToolCall MakeCall(const std::string& id, const std::string& name, const std::string& args = "{}") {
  kitdef::ToolCall c;
  c.ID = id;
  c.Type = "function";
  c.Function.Name = name;
  c.Function.Arguments = args;
  return c;
}

// A hook manager that answers from a script and keeps its transcript in memory.
class ScriptedHooks : public hook::HookService, public hook::HookManager, public hook::TranscriptWriter,
                      public std::enable_shared_from_this<ScriptedHooks> {
 public:
  std::mutex mu;
  std::shared_ptr<hook::HookOutput> preAnswer;
  std::vector<std::string> transcript;
  std::vector<OJson> dispatched;

  std::shared_ptr<hook::HookManager> GetOrCreateManager(const std::string& folder) override {
    return folder.empty() ? nullptr : shared_from_this();
  }
  bool HasAnyHooks() const override { return true; }
  bool HasHooks(const std::string& e) const override { return e == hook::kEventPreToolUse; }
  base::Result<std::shared_ptr<hook::HookOutput>> Dispatch(const base::Context&, hook::HookInput& in) override {
    std::lock_guard lk(mu);
    dispatched.push_back(hook::HookInputToJson(in));
    return preAnswer;
  }
  std::shared_ptr<hook::TranscriptWriter> GetOrInitTranscriptManager(const std::string& s) override {
    return s.empty() ? nullptr : shared_from_this();
  }
  base::Status AppendToolUse(const std::string& name, const hook::HookJson&, const std::string& id) override {
    std::lock_guard lk(mu);
    transcript.push_back("tool_use:" + name + ":" + id);
    return base::Ok();
  }
  base::Status AppendToolResult(const std::string& id, const std::string&, bool err) override {
    std::lock_guard lk(mu);
    transcript.push_back(std::string(err ? "tool_error:" : "tool_result:") + id);
    return base::Ok();
  }
  base::Status AppendAssistantText(const std::string&) override { return base::Ok(); }
  base::Status AppendAssistantThinking(const std::string&) override { return base::Ok(); }
  base::Status AppendUserMessage(const std::string&) override { return base::Ok(); }
};

class ToolTurn : public AgentMethods {
 protected:
  void SetUp() override {
    AgentMethods::SetUp();
    ipc_ = std::make_shared<tr::ipc::IPCServer>(server_, tr::ipc::IPCServerConfig{sockDir_.File("k.sock"), 0600});
    ipc_->Start();
    ASSERT_TRUE(base::testing::Eventually([&] { return ipc_->Listening(); }));
    for (const char* m : {"tool/call/sync", "chat/answer", "chat/finish", "context/usage/sync", "chat/publish/notice"}) {
      editor_.Handle(m, [this, m](const Json& p) -> std::expected<Json, kemor::testing::RpcError> {
        std::lock_guard lk(pushMu_);
        pushes_.push_back({m, p});
        return Json::object();
      });
    }
    ASSERT_TRUE(editor_.ConnectUnix(ipc_->Config().Path).has_value());
    ASSERT_TRUE(base::testing::Eventually([&] { return ipc_->GetClientList().size() == 1; }));
    definition::WorkspaceInfo w;
    w.WorkspaceFolders.push_back({"file:///w", "w"});
    ctx_ = base::WithValue(tr::WithClient(base::Background(), ipc_->GetClientList()[0]), definition::kContextKeyWorkspace, w);
  }
  void TearDown() override {
    hook::SetHookService(nullptr);
    editor_.Close();
    ipc_->Stop();
    AgentMethods::TearDown();
  }
  std::vector<std::pair<std::string, Json>> Pushes(const std::string& method = "") {
    std::lock_guard lk(pushMu_);
    std::vector<std::pair<std::string, Json>> out;
    for (auto& p : pushes_) {
      if (method.empty() || p.first == method) out.push_back(p);
    }
    return out;
  }
  std::vector<kitdef::MessagePtr> Run(TurnState& state, std::vector<kitdef::ToolCall> calls,
                                      std::vector<std::shared_ptr<kit::BaseTool>> tools) {
    auto last = std::make_shared<kitdef::Message>();
    last->Role = kitdef::kRoleAssistant;
    last->ToolCalls = std::move(calls);
    state.mem_->AddMessage(last);
    auto cb = std::make_shared<support::DefaultToolCallbackHandler>("sess-1", "req-1", ctx_);
    return support::ExecuteTool(ctx_, tools, state, support::DefaultAgentToolParamSupplier, cb);
  }

  kemor::testing::TempDir sockDir_{"sock"};
  std::shared_ptr<tr::ipc::IPCServer> ipc_;
  kemor::testing::JsonRpcTestClient editor_;
  base::Context ctx_;
  std::mutex pushMu_;
  std::vector<std::pair<std::string, Json>> pushes_;
};

// A tool that reports what the supplier gave it: an edit tool pushes its progress through "sync_func", a
// sub-agent tool answers that its run was started in the background.
class SuppliedTool : public kit::InvokableTool {
 public:
  explicit SuppliedTool(std::string name) : name_(std::move(name)) {}
  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context&) const override {
    auto i = std::make_shared<kit::ToolInfo>();
    i->Name = name_;
    return i;
  }
  kit::InvokeResult Invoke(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& in,
                           const std::vector<kit::Option>&) const override {
    auto out = std::make_shared<kit::ToolOutput>();
    out->Content = std::any_cast<std::string>(in->Extra.at("tool_call_id"));
    if (name_ == "search_replace") {
      const auto* sync = std::any_cast<::kemor::chat::agents::tool::apply::EditFileSyncFunc>(&in->Extra.at("sync_func"));
      const auto* client =
          std::any_cast<::kemor::chat::agents::tool::apply::GetCtxForClientFunc>(&in->Extra.at("get_ctx_for_client_func"));
      if (sync == nullptr || client == nullptr) return {nullptr, base::Error("no edit functions")};
      ::kemor::chat::agents::tool::apply::EditFileResponse progress;
      progress.FilePath = "/w/a.py";
      progress.FileStatus = "APPLYING";
      progress.ApplyResult = std::make_shared<definition::DiffApplyResult>();
      progress.ApplyResult->workingSpaceFileId = std::any_cast<std::string>(in->Extra.at("edit_file_file_id"));
      (*sync)(ctx, progress);
      out->Content += " " + std::any_cast<std::string>(in->Extra.at("edit_file_after_path"));
    } else {
      auto r = std::make_shared<::kemor::chat::agents::tool::agent::AgentToolResponse>();
      r->Status = name_ == "task" ? "Done" : "Spawned";
      r->Content = "member started";
      out->RawData = r;
    }
    return {out, std::nullopt};
  }

 private:
  std::string name_;
};

TEST_F(ToolTurn, SupplierHandsEditsTheirProgressPushAndSpawnedAgentsEndAsyncSpawned) {
  TurnState state(ctx_, "sess-1");
  auto edit = MakeCall("e-1", "search_replace", R"({"file_path":"a.py"})");
  edit.Extra["edit_file_file_id"] = "ws-9";
  edit.Extra["edit_file_after_path"] = "/w/a.py";
  auto out = Run(state, {edit, MakeCall("a-1", "Agent"), MakeCall("t-1", "task")},
                 {std::make_shared<SuppliedTool>("search_replace"), std::make_shared<SuppliedTool>("Agent"),
                  std::make_shared<SuppliedTool>("task")});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]->Content, "e-1 /w/a.py");
  EXPECT_EQ(out[1]->Extra.at("toolCallResult").at("Status"), "ASYNC_SPAWNED");
  EXPECT_EQ(out[2]->Extra.at("toolCallResult").at("Status"), "FINISHED");  // a run that ended
  Json progress, spawned;
  for (auto& [m, p] : Pushes("tool/call/sync")) {
    if (p["toolCallId"] == "e-1" && p["toolCallStatus"] == "RUNNING") progress = p;
    if (p["toolCallId"] == "a-1") spawned = p;
  }
  ASSERT_FALSE(progress.is_null());
  EXPECT_EQ(progress["sessionId"], "sess-1");
  EXPECT_EQ(progress["requestId"], "req-1");
  EXPECT_EQ(progress["toolCallName"], "search_replace");
  EXPECT_EQ(progress["results"], Json::parse(R"([{"path":"/w/a.py","fileId":"ws-9","fileStatus":"APPLYING",)"
                                             R"("diffInfo":{"add":0,"delete":0,"sourceMd5":"","targetMd5":"","addCounts":0,"delCounts":0,"modCounts":0,"addChars":0,"delChars":0},)"
                                             R"("lastDiffInfo":{"add":0,"delete":0,"sourceMd5":"","targetMd5":"","addCounts":0,"delCounts":0,"modCounts":0,"addChars":0,"delChars":0},)"
                                             R"("message":"","messageCode":"","mode":""}])"));
  EXPECT_EQ(spawned.value("toolCallStatus", ""), "ASYNC_SPAWNED");
  EXPECT_EQ(spawned["results"], Json::parse(R"([{"type":"text","text":"member started"}])"));
}

TEST_F(ToolTurn, ResultsInCallOrderTaskListCallsSerialisedAndResultsPushed) {
  auto rec = std::make_shared<Recorder>();
  TurnState state(ctx_, "sess-1");
  std::vector<std::shared_ptr<kit::BaseTool>> tools;
  for (const char* n : {"read_file", "grep_code", "list_dir"}) tools.push_back(std::make_shared<FakeTool>(n, rec));
  tools.push_back(std::make_shared<FakeTool>("todo_write", rec, 60ms));
  auto out = Run(state, {MakeCall("c1", "read_file"), MakeCall("c2", "todo_write"), MakeCall("c3", "grep_code"),
                         MakeCall("c4", "todo_write"), MakeCall("c5", "list_dir")}, tools);
  ASSERT_EQ(out.size(), 5u);
  const char* ids[] = {"c1", "c2", "c3", "c4", "c5"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(out[i]->ToolCallID, ids[i]);
    EXPECT_EQ(out[i]->Role, "tool");
    EXPECT_EQ(out[i]->Extra.at("toolCallResult").at("Status"), "FINISHED");
    EXPECT_TRUE(out[i]->Extra.contains("keyToolCallRequest"));
  }
  EXPECT_LT(rec->Index("end:c2"), rec->Index("start:c4"));
  EXPECT_LT(rec->Index("end:c2"), rec->Index("start:c5"));
  EXPECT_LT(rec->Index("start:c3"), rec->Index("end:c2"));  // not held back by the task-list call
  auto syncs = Pushes("tool/call/sync");
  ASSERT_EQ(syncs.size(), 5u);
  bool sawListDir = false;
  for (auto& [m, p] : syncs) {
    EXPECT_EQ(p["toolCallStatus"], "FINISHED");
    EXPECT_EQ(p["projectPath"], "/w");
    if (p["toolCallId"] == "c5") {
      sawListDir = true;
      EXPECT_EQ(p["results"], Json::parse(R"([{"fileName":"src","path":"/w/src","fileCount":3,"type":"directory"}])"));
    }
  }
  EXPECT_TRUE(sawListDir);
}

TEST_F(ToolTurn, TerminalCallsNeverOverlapAndACrashLeavesItsSlot) {
  auto rec = std::make_shared<Recorder>();
  TurnState state(ctx_, "sess-1");
  std::vector<std::shared_ptr<kit::BaseTool>> tools{std::make_shared<FakeTool>("run_in_terminal", rec, 30ms),
                                                    std::make_shared<FakeTool>("boom", rec, 1ms, true),
                                                    std::make_shared<FakeTool>("read_file", rec)};
  auto out = Run(state, {MakeCall("t1", "run_in_terminal"), MakeCall("t2", "boom"), MakeCall("t3", "run_in_terminal"),
                         MakeCall("t4", "read_file"), MakeCall("t5", "nope")}, tools);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_FALSE(rec->terminalOverlap);
  EXPECT_EQ(out[1]->Content, "Tool execution failed due to an unexpected error (panic)");
  EXPECT_TRUE(out[1]->Extra.empty());
  EXPECT_EQ(out[0]->Content, "run_in_terminal done");
  EXPECT_EQ(out[2]->Content, "run_in_terminal done");
  EXPECT_EQ(out[3]->Content, "read_file done");
  EXPECT_EQ(out[4]->Content, "tool not found: nope");
  EXPECT_EQ(out[4]->Extra.at("toolCallResult").at("errorCode"), 40404);
}

// A tool that ignores the stop and stays in its call until the test lets it go.
class StuckTool : public kit::InvokableTool {
 public:
  explicit StuckTool(std::shared_future<void> release) : release_(std::move(release)) {}
  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context&) const override {
    auto i = std::make_shared<kit::ToolInfo>();
    i->Name = "read_file";
    return i;
  }
  kit::InvokeResult Invoke(const base::Context&, const std::shared_ptr<kit::ToolInput>&,
                           const std::vector<kit::Option>&) const override {
    entered.store(true);
    release_.wait();
    auto out = std::make_shared<kit::ToolOutput>();
    out->Content = "late";
    return {out, std::nullopt};
  }
  mutable std::atomic<bool> entered{false};

 private:
  std::shared_future<void> release_;
};

TEST_F(ToolTurn, StopEndsTheTurnWhileAToolIsStuck) {
  auto rec = std::make_shared<Recorder>();
  std::promise<void> release;
  auto stuck = std::make_shared<StuckTool>(release.get_future().share());
  auto [stopCtx, stop] = base::WithCancel(ctx_);
  std::future<std::vector<kitdef::MessagePtr>> run;
  {
    TurnState state(ctx_, "sess-1");
    auto last = std::make_shared<kitdef::Message>();
    last->Role = kitdef::kRoleAssistant;
    last->ToolCalls = {MakeCall("s1", "read_file"), MakeCall("s2", "list_dir")};
    state.mem_->AddMessage(last);
    auto cb = std::make_shared<support::DefaultToolCallbackHandler>("sess-1", "req-1", ctx_);
    std::vector<std::shared_ptr<kit::BaseTool>> tools{stuck, std::make_shared<FakeTool>("list_dir", rec, 1ms)};
    run = std::async(std::launch::async, [&, ctx = stopCtx] {
      return support::ExecuteTool(ctx, tools, state, support::DefaultAgentToolParamSupplier, cb);
    });
    auto listed = [&] {
      std::lock_guard lk(rec->mu);
      return std::find(rec->log.begin(), rec->log.end(), "end:s2") != rec->log.end();
    };
    ASSERT_TRUE(base::testing::Eventually([&] { return stuck->entered.load() && listed(); }));
    EXPECT_NE(run.wait_for(50ms), std::future_status::ready);  // the turn waits for its running tool
    stop();
    ASSERT_TRUE(base::testing::Eventually([&] { return run.wait_for(0ms) == std::future_status::ready; }));
    auto out = run.get();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->Extra.at("toolCallResult").at("Status"), "CANCELLED");
    EXPECT_EQ(out[0]->Extra.at("toolCallResult").at("errorCode"), 40441);
    EXPECT_EQ(out[0]->Content, "user cancelled");
    EXPECT_EQ(out[1]->Content, "list_dir done");
    EXPECT_EQ(out[1]->Extra.at("toolCallResult").at("Status"), "FINISHED");
  }
  // The turn and its state are gone; the tool's late return touches none of them.
  release.set_value();
  ASSERT_TRUE(base::testing::Eventually([&] { return stuck.use_count() == 1; }));
}

TEST_F(ToolTurn, OutputLimitCutsOnlyTheLastCall) {
  auto rec = std::make_shared<Recorder>();
  std::vector<std::shared_ptr<kit::BaseTool>> tools{std::make_shared<FakeTool>("read_file", rec),
                                                    std::make_shared<FakeTool>("create_file", rec),
                                                    std::make_shared<FakeTool>("edit_file", rec)};
  struct Case {
    const char* name;
    std::string lastTool;
    std::string lastArgs;
    bool runs;
  };
  const Case cases[] = {
      {"cut read_file", "read_file", "{}", false},
      {"cut edit_file", "edit_file", R"({"file_path":"a"})", false},
      {"cut create_file with its path", "create_file", R"({"file_path":"a","content":"x)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TurnState state(ctx_, "sess-1");
    auto last = std::make_shared<kitdef::Message>();
    last->Role = kitdef::kRoleAssistant;
    last->ResponseMeta.FinishReason = "length";
    const std::string id = std::string("cut-") + c.name;
    last->ToolCalls = {MakeCall(id + "-1", "read_file"), MakeCall(id + "-2", "read_file"), MakeCall(id, c.lastTool, c.lastArgs)};
    state.mem_->AddMessage(last);
    std::vector<support::ToolCallResult> results;
    auto out = support::ExecuteTool(ctx_, tools, state, [](const support::BaseMemoryState&, const kitdef::ToolCall& call) {
      return std::map<std::string, std::any>{{"tool_call_id", call.ID}};
    }, nullptr, &results);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->Content, "read_file done");
    EXPECT_EQ(out[1]->Content, "read_file done");
    EXPECT_EQ(rec->Index("start:" + id) < rec->log.size(), c.runs);
    EXPECT_EQ(rec->Index("limit:" + id) < rec->log.size(), c.runs);  // a cut call that runs is marked
    if (!c.runs) {
      EXPECT_EQ(results[2].ErrorCode, 40400);
      EXPECT_NE(out[2]->Content.find("token limit"), std::string::npos) << out[2]->Content;
    }
  }
}

TEST_F(ToolTurn, ConsentThroughToolCallApprove) {
  struct Case {
    const char* name;
    bool approval;
  };
  for (const Case& c : {Case{"refused", false}, Case{"approved", true}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(pushMu_);
      pushes_.clear();
    }
    auto rec = std::make_shared<Recorder>();
    TurnState state(ctx_, "sess-1");
    const std::string id = std::string("ask-") + c.name;
    tcommon::SetToolConfirmChan(id, tcommon::ToolConfirmChan(tcommon::kToolConfirmChanSize));
    auto call = MakeCall(id, "run_in_terminal", R"({"command":"make"})");
    call.Extra["need_user_confirm"] = true;
    auto run = std::async(std::launch::async, [&] {
      return Run(state, {call}, {std::make_shared<FakeTool>("run_in_terminal", rec)});
    });
    auto approved = editor_.CallResult("tool/call/approve", Json{{"sessionId", "sess-1"}, {"requestId", "req-1"},
                                                                 {"toolCallId", id}, {"approval", c.approval},
                                                                 {"meta", {{"k", "v"}}}});
    ASSERT_TRUE(approved.has_value()) << approved.error().String();
    auto out = run.get();
    ASSERT_EQ(out.size(), 1u);
    auto syncs = Pushes("tool/call/sync");
    if (!c.approval) {
      EXPECT_EQ(out[0]->Content, support::kDefaultCancelledText);
      EXPECT_EQ(out[0]->Extra.at("toolCallResult").at("Status"), "CANCELLED");
      ASSERT_EQ(syncs.size(), 1u);  // the CANCELLED state, no finish push
      EXPECT_EQ(syncs[0].second["toolCallStatus"], "CANCELLED");
      EXPECT_EQ(rec->Index("start:" + id), rec->log.size());
    } else {
      EXPECT_EQ(out[0]->Content, "run_in_terminal done");
      ASSERT_EQ(syncs.size(), 2u);
      EXPECT_EQ(syncs[0].second["toolCallStatus"], "RUNNING");
      EXPECT_EQ(syncs[1].second["toolCallStatus"], "FINISHED");
      EXPECT_EQ(state.mem_->Messages().back()->ToolCalls[0].Extra.at("confirm_meta_data"), OJson({{"k", "v"}}));
    }
    EXPECT_FALSE(tcommon::GetToolConfirmChan(id).has_value());
  }
}

TEST_F(ToolTurn, CallMarkedForConsentWithoutChannelIsRefused) {
  auto rec = std::make_shared<Recorder>();
  TurnState state(ctx_, "sess-1");
  auto call = MakeCall("orphan", "run_in_terminal", R"({"command":"rm -rf /"})");
  call.Extra["need_user_confirm"] = true;
  auto out = Run(state, {call}, {std::make_shared<FakeTool>("run_in_terminal", rec)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->Extra.at("toolCallResult").at("Status"), "CANCELLED");
  EXPECT_TRUE(rec->log.empty());
  auto syncs = Pushes("tool/call/sync");
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].second["toolCallStatus"], "CANCELLED");
}

TEST_F(ToolTurn, PreToolUseHookBlocksOrRewritesTheInput) {
  auto hooks = std::make_shared<ScriptedHooks>();
  hook::SetHookService(hooks);
  auto rec = std::make_shared<Recorder>();
  {
    hooks->preAnswer = std::make_shared<hook::HookOutput>();
    hooks->preAnswer->ExitCode = 2;
    TurnState state(ctx_, "sess-1");
    auto out = Run(state, {MakeCall("h1", "read_file", R"({"b":1})")}, {std::make_shared<FakeTool>("read_file", rec)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0]->Content.ends_with("Hook blocked the operation")) << out[0]->Content;
    EXPECT_EQ(out[0]->Extra.at("toolCallResult").at("errorCode"), 40442);
    EXPECT_TRUE(rec->log.empty());
  }
  {
    hooks->preAnswer = std::make_shared<hook::HookOutput>();
    hooks->preAnswer->Parsed = std::make_shared<hook::HookSpecificOutput>();
    hooks->preAnswer->Parsed->UpdatedInput = std::make_shared<hook::HookJson>(hook::HookJson{{"b", 2}});
    TurnState state(ctx_, "sess-1");
    auto out = Run(state, {MakeCall("h2", "read_file", R"({"z":true,"b":1})")}, {std::make_shared<FakeTool>("read_file", rec)});
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(rec->args.size(), 1u);
    EXPECT_EQ(rec->args[0], R"({"b":2,"z":true})");
    EXPECT_EQ(state.mem_->Messages().back()->ToolCalls[0].Function.Arguments, R"({"z":true,"b":1})");
  }
  std::lock_guard lk(hooks->mu);
  EXPECT_EQ(hooks->transcript,
            (std::vector<std::string>{"tool_use:read_file:h1", "tool_use:read_file:h2", "tool_result:h2"}));
  ASSERT_EQ(hooks->dispatched.size(), 2u);
  EXPECT_EQ(hooks->dispatched[0]["hook_event_name"], "PreToolUse");
  EXPECT_EQ(hooks->dispatched[0]["session_id"], "sess-1");
  EXPECT_EQ(hooks->dispatched[0]["cwd"], "/w");
}

TEST_F(ToolTurn, StoredToolResultsAndPatches) {
  AddSession("sess-1", "u1", "file:///w");
  for (const char* id : {"m1", "m2"}) {
    kitdef::Message m;
    m.Role = "tool";
    m.ToolCallID = "call-x";
    db::ChatMessage row;
    row.id = id;
    row.sessionId = "sess-1";
    row.requestId = "req-1";
    row.role = "tool";
    row.content = *kitdef::MarshalMessage(m);
    ASSERT_TRUE(db::ChatMessageTemplate()->InsertChatMessage(true, row));
  }
  auto call = MakeCall("call-x", "CallMcpTool",
                   R"({"server_name":"git hub","tool_name":"list","arguments":{"q":1},"explanation":"e","random_string":"r"})");
  auto pushed = support::SyncToolParamsToClient(ctx_, "sess-1", "req-1", "PENDING", call);
  EXPECT_EQ(pushed.ToolCallName, "mcp_git_hub_list");
  auto syncs = Pushes("tool/call/sync");
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].second["toolCallName"], "mcp_git_hub_list");
  EXPECT_EQ(syncs[0].second["parameters"], Json::parse(R"({"q":1})"));

  auto stored = [&](const char* id) {
    auto rows = ::kemor::chat::service::SessionServiceManager()->GetChatMessageById(id);
    EXPECT_TRUE(rows && rows->size() == 1);
    return rows && !rows->empty() ? Json::parse((*rows)[0].toolResult) : Json();
  };
  EXPECT_EQ(stored("m1")["toolCallStatus"], "PENDING");
  EXPECT_EQ(stored("m2")["toolCallStatus"], "PENDING");
  support::PatchToolCallStatus(ctx_, "req-1", "call-x", "FINISHED", "late");
  EXPECT_EQ(stored("m1")["toolCallStatus"], "FINISHED");
  EXPECT_EQ(stored("m1")["errorMsg"], "late");
  EXPECT_EQ(stored("m2")["toolCallStatus"], "PENDING");

  // Saves and patches of one request from many tasks leave whole records.
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      if (i % 2) {
        support::PatchToolCallStatus(ctx_, "req-1", "call-x", "ERROR", "e" + std::to_string(i));
      } else {
        support::SaveToolCallResult(ctx_, "req-1", pushed);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(stored("m1")["toolCallId"], "call-x");
}

TEST_F(ToolTurn, PushedNamesAndParameters) {
  struct Case {
    const char* name;
    std::string tool;
    std::string args;
    OJson extraParameters;
    std::string wantName;
    Json wantParams;
  };
  const Case cases[] = {
      {"mcp name drops explanation and random_string", "mcp_git_log", R"({"n":1,"explanation":"x","random_string":"y"})",
       nullptr, "mcp_git_log", Json{{"n", 1}}},
      {"CallMcpTool without inner arguments", "CallMcpTool", R"({"server_name":"s","tool_name":"t"})", nullptr, "mcp_s_t",
       nullptr},  // empty parameters are left out
      {"CallMcpTool naming no tool", "CallMcpTool", R"({"arguments":{"a":1}})", nullptr, "CallMcpTool", Json{{"a", 1}}},
      {"extra parameters are merged", "run_in_terminal", R"({"command":"make"})", OJson{{"exec_mode", "sandbox"}},
       "run_in_terminal", Json{{"command", "make"}, {"exec_mode", "sandbox"}}},
      {"symbol queries become a query", "search_symbol", R"({"queries":[{"symbol":"A"},{"symbol":"B"},3]})", nullptr,
       "search_symbol", Json{{"queries", Json::array({{{"symbol", "A"}}, {{"symbol", "B"}}, 3})}, {"query", "A B"}}},
      {"a query is kept", "lsp", R"({"query":"Q","queries":[{"symbol":"A"}]})", nullptr, "lsp",
       Json{{"query", "Q"}, {"queries", Json::array({{{"symbol", "A"}}})}}},
      {"arguments that are not an object", "read_file", "[1]", nullptr, "read_file", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(pushMu_);
      pushes_.clear();
    }
    auto call = MakeCall("p-1", c.tool, c.args);
    if (!c.extraParameters.is_null()) call.Extra["extra_parameters"] = c.extraParameters;
    (void)support::SyncToolParamsToClient(ctx_, "sess-1", "req-p", "RUNNING", call);
    auto syncs = Pushes("tool/call/sync");
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].second["toolCallName"], c.wantName);
    EXPECT_EQ(syncs[0].second.value("parameters", Json()), c.wantParams);
    if (!c.extraParameters.is_null()) EXPECT_EQ(syncs[0].second["extraParameters"], (Json{{"exec_mode", "sandbox"}}));
  }
}

TEST_F(ToolTurn, AnswerTextWithThinkAndToolBlocks) {
  auto h = std::make_shared<support::LLMResponseHandler>();
  h->SessionId = "sess-1";
  h->RequestId = "req-think";
  h->CtxForClient = ctx_;
  ASSERT_TRUE(h->OnDeltaContent(ctx_, support::StreamingContentTypeReasoning, "hmm"));
  ASSERT_TRUE(h->OnDeltaContent(ctx_, support::StreamingContentTypeContent, ""));
  ASSERT_TRUE(h->OnDeltaContent(ctx_, support::StreamingContentTypeContent, "answer"));
  definition::ToolParseEvent start;
  start.Type = "start";
  start.ToolCall = OJson(MakeCall("rf-1", "read_file", R"({"file_path":"a"})"));
  h->OnToolParseEvent(ctx_, start);
  kitdef::Message msg;
  msg.ToolCalls.push_back(MakeCall("rf-1", "read_file", R"({"file_path":"a"})"));
  h->PostSyncToolCall(ctx_, msg);
  auto answers = Pushes("chat/answer");
  std::vector<std::string> texts;
  for (auto& [m, p] : answers) texts.push_back(p["text"]);
  const std::string block = "\n\n```toolCall::read_file::rf-1::INIT\n```\n\n";
  EXPECT_EQ(texts, (std::vector<std::string>{"\n````think::{THINK_TIME}\n", "hmm", "\n````\n", "answer", block}));
  EXPECT_EQ(answers[0].second["extra"]["mode"], "agent");
  const std::string stored = msg.Extra.at("client_answer");
  EXPECT_EQ(stored.find("{THINK_TIME}"), std::string::npos);
  EXPECT_TRUE(stored.starts_with("\n````think::")) << stored;
  EXPECT_TRUE(stored.ends_with("answer" + block));
  auto syncs = Pushes("tool/call/sync");
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].second["toolCallStatus"], "INIT");
}

// Content chunks come from the pacing task while the stream reader sends reasoning and tool events.
TEST_F(ToolTurn, AnswerTextFromTwoTasks) {
  auto h = std::make_shared<support::LLMResponseHandler>();
  h->SessionId = "sess-1";
  h->RequestId = "req-two";
  h->CtxForClient = ctx_;
  constexpr int kChunks = 40;
  std::thread pacing([&] {
    for (int i = 0; i < kChunks; ++i) (void)h->OnDeltaContent(ctx_, support::StreamingContentTypeContent, "c");
  });
  std::thread reader([&] {
    for (int i = 0; i < kChunks / 4; ++i) {
      (void)h->OnDeltaContent(ctx_, support::StreamingContentTypeReasoning, "r");
      definition::ToolParseEvent start;
      start.Type = "start";
      start.ToolCall = OJson(MakeCall("p" + std::to_string(i), "read_file", "{}"));
      h->OnToolParseEvent(ctx_, start);
    }
  });
  pacing.join();
  reader.join();
  kitdef::Message msg;
  h->PostSyncToolCall(ctx_, msg);
  const std::string all = msg.Extra.at("client_answer");
  EXPECT_EQ(all.find("{THINK_TIME}"), std::string::npos);
  // What the editor was sent for this turn.
  std::string pushed;
  int contentPieces = 0;
  for (auto& [m, p] : Pushes("chat/answer")) {
    if (p["requestId"] != "req-two") continue;
    pushed += p["text"].get<std::string>();
    if (p["text"] == "c") ++contentPieces;
  }
  EXPECT_EQ(contentPieces, kChunks);
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
  };
  // Each think block opened was closed, in the pushed text as in the stored one.
  EXPECT_EQ(count(pushed, "````think::{THINK_TIME}"), count(pushed, "\n````\n"));
  EXPECT_EQ(count(all, "````think::"), count(all, "\n````\n"));
  EXPECT_EQ(count(all, "toolCall::read_file::"), static_cast<size_t>(kChunks / 4));
}

TEST_F(ToolTurn, ChatHandlerFinishesCancelsAndSyncsUsage) {
  support::DefaultChatHandler h(ctx_, "assistant", "agent", "req-f", "sess-1");
  h.OnFinish("failed", 500);
  h.OnCancel();
  kitdef::Message resp;
  resp.ResponseMeta.Usage.TotalTokens = 1234;
  h.PushContextUsage(&resp, 0);
  kitdef::Message none;
  h.PushContextUsage(&none, 100);
  auto finishes = Pushes("chat/finish");
  ASSERT_EQ(finishes.size(), 2u);
  EXPECT_EQ(finishes[0].second["statusCode"], 500);
  EXPECT_EQ(finishes[0].second["extra"], Json::parse(R"({"sessionType":"assistant","intentType":"common_agent","mode":"agent"})"));
  EXPECT_EQ(finishes[0].second["Canceled"], false);
  EXPECT_EQ(finishes[1].second["reason"], "success");
  EXPECT_EQ(finishes[1].second["statusCode"], 200);
  EXPECT_EQ(finishes[1].second["Canceled"], true);
  auto usage = Pushes("context/usage/sync");
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].second["limitTokens"], 200000);
  EXPECT_EQ(usage[0].second["usedTokens"], 1234);
}

TEST(ToolCallEvent, SkipsNotFoundAndReportsBackgroundAsFinished) {
  auto call = MakeCall("e1", "run_preview");
  ::kemor::chat::agents::coder::common::ToolCallResult r;
  r.ErrorCode = 40404;
  EXPECT_FALSE(support::BuildToolCallEvent("s", "r", nullptr, &r, {}, 0, call).has_value());
  r.ErrorCode = 0;
  r.Status = "RUNNING_IN_BACKGROUND";
  auto d = support::BuildToolCallEvent("s", "r", nullptr, &r, {}, 0, call);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->at("tool_call_status"), "FINISHED");
  EXPECT_EQ(d->at("compact"), "false");
}

TEST_F(ToolTurn, PlanCallsAreCheckedBeforeConsentAndAnApprovedWriteLeavesPlanMode) {
  auto made = ::kemor::chat::agents::tool::plan::NewCreatePlanTool();
  ASSERT_TRUE(made.has_value());
  std::vector<std::shared_ptr<kit::BaseTool>> tools{*made};
  ctx_ = base::WithValue(ctx_, ::kemor::chat::chains::common::CtxKeySessionId, std::string("sess-plan"));
  ::kemor::chat::agents::tool::session::SaveSessionMode(ctx_, "sess-plan", "plan");

  // A notification that carries a plan is refused without asking the user.
  {
    TurnState state(ctx_, "sess-plan");
    kitdef::Message m;
    m.ToolCalls = {MakeCall("plan-bad", "create_plan", R"({"mode":"notify_update","overview":"o","plan":"p"})")};
    ASSERT_TRUE(::kemor::chat::agents::coder::needUserConfirm(ctx_, m, nullptr));
    auto out = Run(state, m.ToolCalls, tools);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->Extra.at("toolCallResult").at("errorCode"), 40400);
    EXPECT_NE(out[0]->Content.find("In notify_update mode, 'plan' and 'name' must be empty."), std::string::npos)
        << out[0]->Content;
    EXPECT_FALSE(tcommon::GetToolConfirmChan("plan-bad").has_value());
    EXPECT_EQ(::kemor::chat::agents::tool::session::GetSessionMode(ctx_, "sess-plan"), "plan");
  }
  // An approved write runs and ends the plan mode of the session.
  {
    TurnState state(ctx_, "sess-plan");
    kitdef::Message m;
    m.ToolCalls = {MakeCall("plan-ok", "create_plan",
                            R"({"mode":"write","name":"Speed Up","overview":"o","plan":"# Speed Up"})")};
    ASSERT_TRUE(::kemor::chat::agents::coder::needUserConfirm(ctx_, m, nullptr));
    ASSERT_TRUE(tcommon::GetToolConfirmChan("plan-ok").has_value());
    auto run = std::async(std::launch::async, [&] { return Run(state, m.ToolCalls, tools); });
    auto approved = editor_.CallResult("tool/call/approve", Json{{"sessionId", "sess-plan"}, {"requestId", "req-1"},
                                                                 {"toolCallId", "plan-ok"}, {"approval", true}});
    ASSERT_TRUE(approved.has_value()) << approved.error().String();
    auto out = run.get();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->Content.rfind("Plan file saved at:.User has approved your plan.", 0), 0u) << out[0]->Content;
    EXPECT_EQ(::kemor::chat::agents::tool::session::GetSessionMode(ctx_, "sess-plan"), "agent");
  }
}

}  // namespace
}  // namespace kemor::core::api::agent::testing
