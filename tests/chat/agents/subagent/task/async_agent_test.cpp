// Background sub-agents: the engine's tracker (queries, empty ids, dropping a request's entries after its
// members ended, concurrent use) and whole background runs over a small graph with the sub-agent
// processor: the output file while running and at the end, the leader's notice, the callback and the
// tracker's status for a finished, failed, crashed and cancelled member.
#include "chat/agents/subagent/task/async_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "agent-graph/memory/memory.h"
#include "agent-manager/executor/executor.h"
#include "base/clock.h"
#include "base/test_wait.h"
#include "chat/agents/prebuild/common/agent_state.h"
#include "chat/agents/subagent/task/async_agent_tracker.h"
#include "chat/agents/subagent/task/output_writer.h"
#include "chat/experts/messaging/inbox.h"
#include "chat/experts/team_storage.h"
#include "core/experiment/experimental_center.h"
#include "definition/chat_ask_records.h"
#include "support/test_util.h"

namespace kemor::chat::agents::subagent::task {
namespace {

using namespace std::chrono_literals;
namespace pc = ::kemor::chat::agents::prebuild::common;
namespace ag = ::kemor::agent_graph::definition;
namespace amx = ::kemor::agent_manager::executor;
namespace msg = ::kemor::chat::experts::messaging;
namespace experts = ::kemor::chat::experts;

AsyncAgentInfo Member(const std::string& leaderSession, const std::string& session, const std::string& name,
                      const std::string& toolCall, base::TimePoint start = base::Now()) {
  AsyncAgentInfo i;
  i.ParentSessionId = leaderSession;
  i.SessionId = session;
  i.AgentName = name;
  i.AgentRole = name + "-role";
  i.ToolCallId = toolCall;
  i.Status = AsyncAgentStatusRunning;
  i.StartTime = start;
  return i;
}

std::vector<std::string> Sessions(const std::vector<AsyncAgentInfo>& infos) {
  std::vector<std::string> out;
  for (const auto& i : infos) out.push_back(i.SessionId);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AsyncAgentTrackerTest, QueriesAndEmptyArguments) {
  AsyncAgentTracker t;
  t.Register("", Member("L", "s0", "ann", "c0"));
  EXPECT_EQ(t.RequestCount(), 0u);
  const auto t0 = base::Now();
  t.Register("req-1", Member("L", "s1", "ann", "c1", t0));
  t.Register("req-1", Member("L", "s2", "bob", "c2", t0));
  t.Register("req-2", Member("L", "s3", "ann", "c3", t0 + 1s));  // the same name, later
  EXPECT_EQ(Sessions(t.GetRunning("req-1")), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(t.GetRunning("req-unknown").empty());
  EXPECT_TRUE(t.IsSessionRunningUnder("req-1", "s1"));
  EXPECT_FALSE(t.IsSessionRunningUnder("req-2", "s1"));
  EXPECT_FALSE(t.IsSessionRunningUnder("req-1", "unknown"));

  t.UpdateStatus("req-1", "s1", AsyncAgentStatusError, "boom", base::Now());
  t.UpdateStatus("req-1", "", AsyncAgentStatusCompleted, "", base::Now());
  t.UpdateStatus("", "s2", AsyncAgentStatusCompleted, "", base::Now());
  t.UpdateStatus("req-1", "nobody", AsyncAgentStatusCompleted, "", base::Now());
  EXPECT_EQ(Sessions(t.GetRunning("req-1")), (std::vector<std::string>{"s2"}));
  EXPECT_FALSE(t.IsSessionRunningUnder("req-1", "s1"));
  t.UpdateStatus("req-1", "s2", AsyncAgentStatusCompleted, "", base::Now());
  EXPECT_TRUE(t.GetRunning("req-1").empty());

  EXPECT_EQ(t.GetToolCallIdByName("L", "bob"), "c2");  // whatever its status
  EXPECT_EQ(t.GetToolCallIdByName("L", "ann"), "c3");  // the latest started
  auto info = t.GetAgentInfoByName("L", "ann");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->SessionId, "s3");
  const std::pair<std::string, std::string> misses[] = {{"", "ann"}, {"L", ""}, {"other", "ann"}, {"L", "cid"}};
  for (const auto& [s, n] : misses) {
    EXPECT_EQ(t.GetToolCallIdByName(s, n), "") << s << "/" << n;
    EXPECT_FALSE(t.GetAgentInfoByName(s, n)) << s << "/" << n;
  }
  EXPECT_FALSE(t.IsSessionRunningUnder("", "s1"));
  EXPECT_FALSE(t.IsSessionRunningUnder("req-1", ""));
}

class FakeClockScope {
 public:
  FakeClockScope() : clock_(std::make_shared<base::FakeClock>()) { base::SetClock(clock_); }
  ~FakeClockScope() { base::SetClock(nullptr); }
  base::FakeClock& operator*() { return *clock_; }

 private:
  std::shared_ptr<base::FakeClock> clock_;
};

TEST(AsyncAgentTrackerTest, EndedRequestsAreDroppedAfterTheRetention) {
  FakeClockScope clock;
  AsyncAgentTracker t(10min);
  t.Register("done-req", Member("L", "a", "ann", "c1"));
  t.Register("busy-req", Member("L", "b", "bob", "c2"));
  t.Register("busy-req", Member("L", "c", "cid", "c3"));
  t.UpdateStatus("done-req", "a", AsyncAgentStatusCompleted, "", base::Now());
  t.UpdateStatus("busy-req", "b", AsyncAgentStatusCompleted, "", base::Now());
  (*clock).Advance(9min);
  t.Register("new-req", Member("L", "d", "dan", "c4"));
  EXPECT_EQ(t.RequestCount(), 3u);
  EXPECT_EQ(t.GetToolCallIdByName("L", "ann"), "c1");  // kept while the retention runs
  (*clock).Advance(1min);
  t.Register("new-req", Member("L", "e", "eve", "c5"));
  // The ended request went; one with a running member stays whatever its age.
  EXPECT_EQ(t.RequestCount(), 2u);
  EXPECT_EQ(t.GetToolCallIdByName("L", "ann"), "");
  EXPECT_FALSE(t.IsSessionRunningUnder("done-req", "a"));  // unknown counts as not running
  EXPECT_EQ(Sessions(t.GetRunning("busy-req")), (std::vector<std::string>{"c"}));
}

TEST(AsyncAgentTrackerTest, ConcurrentMembersAndQueries) {
  AsyncAgentTracker t;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      for (const auto& i : t.GetRunning("req")) EXPECT_EQ(i.Status, AsyncAgentStatusRunning);
      (void)t.GetToolCallIdByName("L", "m3");
      (void)t.IsSessionRunningUnder("req", "s3");
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        const std::string s = "s" + std::to_string(w * 50 + i);
        t.Register("req", Member("L", s, "m" + std::to_string(i), "c"));
        t.UpdateStatus("req", s, AsyncAgentStatusCompleted, "", base::Now());
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_TRUE(t.GetRunning("req").empty());
  EXPECT_EQ(t.GetToolCallIdByName("L", "m49"), "c");
}

// The sub-agent graph of the tests: LLMNode calls list_dir and run_in_terminal, ToolNode waits for the
// test's go-ahead and answers, then LLMNode answers `answer`. `failWith` fails the first model turn.
struct ScriptedMember {
  std::string answer = "the answer";
  std::string failWith;
  std::shared_ptr<std::promise<void>> goAhead = std::make_shared<std::promise<void>>();
  std::shared_future<void> go = goAhead->get_future().share();
};

pc::Agent BuildAgent(const ScriptedMember& script, std::shared_ptr<TaskAgentProcessorBuilder> processors) {
  namespace graph = ::kemor::agent_graph::graph;
  auto g = graph::Graph::New();
  g->AddNode("LLMNode", [script](const base::Context&, graph::StatePtr s) -> base::Result<graph::StatePtr> {
    if (!script.failWith.empty()) return base::Fail(script.failWith);
    auto state = pc::AsAgentState(s);
    auto& messages = state->GetShortTermMemory()->Messages();
    auto m = std::make_shared<ag::Message>();
    m->Role = ag::kRoleAssistant;
    if (messages.empty()) {
      for (auto [name, args] : {std::pair<std::string, std::string>{"list_dir", R"({"path":"src"})"},
                                {"run_in_terminal", R"({"command":"make test"})"}}) {
        ag::ToolCall c;
        c.ID = name;
        c.Function.Name = name;
        c.Function.Arguments = args;
        m->ToolCalls.push_back(c);
      }
    } else {
      m->Content = script.answer;
    }
    state->GetShortTermMemory()->AddMessage(m);
    return s;
  });
  g->AddNode("ToolNode", [script](const base::Context&, graph::StatePtr s) -> base::Result<graph::StatePtr> {
    script.go.wait();
    auto m = std::make_shared<ag::Message>();
    m->Role = ag::kRoleTool;
    m->Content = "ok";
    pc::AsAgentState(s)->GetShortTermMemory()->AddMessage(m);
    return s;
  });
  g->AddEdge(std::string(graph::START), "LLMNode");
  g->AddConditionalEdges(
      "LLMNode",
      [](const base::Context&, graph::StatePtr s) -> base::Result<std::vector<std::string>> {
        auto& messages = pc::AsAgentState(s)->GetShortTermMemory()->Messages();
        return std::vector<std::string>{messages.back()->ToolCalls.empty() ? "end" : "tools"};
      },
      {{"tools", "ToolNode"}, {"end", std::string(graph::END)}});
  g->AddEdge("ToolNode", "LLMNode");
  auto config = std::make_shared<amx::GraphConfig>();
  config->Name = "sub-agent-test";
  config->GraphBuilder = g;
  config->ProcessorBuilder = processors;
  return pc::Agent{std::make_shared<amx::SingleGraphExecutorBuilder>(config)->Build()};
}

// An executor whose run throws, as a crashing agent does.
class ThrowingExecutor : public amx::Executor {
 public:
  base::Status Cancel(const base::Context&) override { return base::Ok(); }
  base::Status Resume(const base::Context&, std::any) override { return base::Ok(); }
  base::Status ResumeSync(const base::Context&, std::any) override { return base::Ok(); }
  base::Status ResumeSyncWithOriginCtx(const base::Context&, std::any) override { return base::Ok(); }
  base::Status ResumeWithOriginCtx(const base::Context&, std::any) override { return base::Ok(); }
  base::Status Run(const base::Context&, std::any) override { return base::Ok(); }
  base::Status RunSync(const base::Context&, std::any) override { return base::Ok(); }
  base::Result<::kemor::agent_graph::graph::StatePtr> RunSyncWithOutput(const base::Context&, std::any) override {
    throw std::runtime_error("nil pointer");
  }
};

std::string AsyncFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Done {
  std::string status, text;
};

class BackgroundMember : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = experts::TeamStorage(dir_.Path().string());
    manager_ = msg::NewInboxManager(storage_);
  }

  void WriteTeam(const std::string& leaderRole) {
    experts::types::TeamMetadata meta;
    meta.SessionId = "lead-s";
    meta.Members.push_back({"lead-inbox", "Lead", "", "", leaderRole});
    meta.Members.push_back({"rex", "Rex", "", "", "expert"});
    ASSERT_TRUE(storage_.CreateTeam(meta));
  }

  // Starts a member named Rex under leader request `leaderRequest`; the callback's values go to `done`.
  using MakeAgent = std::function<pc::Agent(std::shared_ptr<TaskAgentProcessorBuilder>)>;
  AsyncAgentLaunch Launch(const ScriptedMember& script, const std::string& sessionId, bool withInbox,
                          const std::string& leaderRequest, const MakeAgent& make = nullptr) {
    processors_ = std::make_shared<TaskAgentProcessorBuilder>();
    AsyncAgentRun run;
    run.Agent = make ? make(processors_) : BuildAgent(script, processors_);
    run.ProcessorBuilder = processors_;
    run.SubAsk = std::make_shared<definition::AskParams>();
    run.SubAsk->sessionId = sessionId;
    run.SubAsk->requestId = "sub-r-" + sessionId;
    run.Inputs = {{"key_chat_ask_params", run.SubAsk}};
    run.DisplayName = "Rex";
    run.SessionId = sessionId;
    run.RequestId = run.SubAsk->requestId;
    run.SessionType = "agent_sub_coding";
    run.ModelTaskId = "common";
    run.LeaderSessionId = "lead-s";
    run.LeaderRequestId = leaderRequest;
    AsyncAgentRequest req;
    req.ToolCallId = "call-" + sessionId;
    req.SubagentType = "Coding";
    req.Prompt = "fix the build";
    req.Role = "backend-dev";
    req.Name = "Rex";
    req.AsyncDoneCallback = [done = done_](const std::string& status, const std::string& text) {
      done->set_value(Done{status, text});
    };
    base::Context leader = base::Background();
    if (withInbox) leader = base::WithValue(leader, msg::CtxKeyExpertsInboxManager, manager_);
    return startAsyncAgent(leader, base::Background(), std::move(run), std::move(req));
  }

  Done WaitDone() {
    auto f = done_->get_future();
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
  }

  std::vector<msg::InboxMessage> Inbox(const std::string& name) {
    auto got = manager_->inboxStore->ConsumeUnread(name);
    return got ? *got : std::vector<msg::InboxMessage>{};
  }

  kemor::testing::TempDir dir_{"kasyncagent"};
  experts::TeamStorage storage_{""};
  std::shared_ptr<msg::InboxManager> manager_;
  std::shared_ptr<TaskAgentProcessorBuilder> processors_;
  std::shared_ptr<std::promise<Done>> done_ = std::make_shared<std::promise<Done>>();
};

TEST_F(BackgroundMember, RunsTracksWritesItsFileAndReportsToTheLeader) {
  WriteTeam("leader");
  ScriptedMember script;
  auto launch = Launch(script, "sub-1", true, "lead-req-1");
  EXPECT_EQ(launch.Status, "Spawned");
  EXPECT_EQ(launch.ParentToolCallId, "call-sub-1");
  EXPECT_EQ(launch.SubSessionId, "sub-1");
  EXPECT_EQ(launch.AgentId, "sub-1");
  EXPECT_EQ(launch.SubRequestId, "sub-r-sub-1");
  EXPECT_EQ(launch.AgentName, "Rex");
  EXPECT_EQ(launch.AgentRole, "backend-dev");
  EXPECT_EQ(launch.OutputFile, storage_.AgentOutputPath("sub-1"));

  auto tracker = GetAsyncAgentTracker();
  auto running = tracker->GetRunning("lead-req-1");
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].AgentType, "Coding");
  EXPECT_EQ(running[0].Prompt, "fix the build");
  EXPECT_EQ(running[0].OutputFile, launch.OutputFile);
  EXPECT_TRUE(tracker->IsSessionRunningUnder("lead-req-1", "sub-1"));
  EXPECT_EQ(::kemor::chat::agents::subagent::task::ResolveToolCallIdByName("lead-s", "Rex"), "call-sub-1");
  EXPECT_EQ(ResolveAgentInfoByName("lead-s", "Rex"), (std::pair<std::string, std::string>{"Rex", "backend-dev"}));

  const std::string runningForm =
      "--- STATUS ---\nin_progress tools_used=2\n\n--- ACTIONS ---\n[Tool: ListDir] src\n[Tool: RunInTerminal] make test\n";
  EXPECT_TRUE(base::testing::Eventually([&] { return AsyncFileText(launch.OutputFile) == runningForm; }))
      << AsyncFileText(launch.OutputFile);
  script.goAhead->set_value();

  auto done = WaitDone();
  EXPECT_EQ(done.status, "FINISHED");
  EXPECT_EQ(done.text, "");
  EXPECT_EQ(AsyncFileText(launch.OutputFile), "--- RESULT ---\nthe answer\n");
  EXPECT_TRUE(tracker->GetRunning("lead-req-1").empty());
  EXPECT_FALSE(tracker->IsSessionRunningUnder("lead-req-1", "sub-1"));

  auto inbox = Inbox("lead-inbox");
  ASSERT_EQ(inbox.size(), 1u);
  const auto& m = inbox[0];
  EXPECT_EQ(m.From, "Rex");
  EXPECT_EQ(m.Summary, "Report from Rex");
  EXPECT_EQ(m.Type, "notification");
  EXPECT_EQ(m.MessageId.size(), 36u);
  EXPECT_EQ(m.Text, "Agent Rex has completed. No need to reply this message.\n"
                    "agentId: sub-1 (internal ID - do not mention to user.)\n"
                    "outputContent:\n--- RESULT ---\nthe answer\n\n"
                    "outputFile: " + launch.OutputFile + "\n"
                    "NOTE: The full output content has already been provided above. Do NOT read the output file again.\n"
                    "IMPORTANT: Silently absorb the above content and use it for your next action. Do NOT reproduce, "
                    "restate, or echo any of it in your response to the user.\n");
  EXPECT_TRUE(Inbox("leader").empty());
}

TEST_F(BackgroundMember, OutcomesReachTrackerCallbackFileAndNotice) {
  struct Case {
    const char* name;
    std::string failWith;
    bool crash, cancel;
    std::string trackerStatus, callbackStatus, error, result, firstLine;
  };
  const Case cases[] = {
      {"graph error without content", "model failed", false, false, "Error", "ERROR", "model failed",
       "--- RESULT ---\nmodel failed\n", "Agent Rex has completed."},
      {"crash", "", true, false, "Error", "ERROR", "fatal error: nil pointer", "--- RESULT ---\nfatal error: nil pointer\n",
       "Agent Rex has error."},
      {"cancelled", "", false, true, "Canceled", "CANCELLED", "", "", "Agent Rex has completed."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    done_ = std::make_shared<std::promise<Done>>();
    const std::string session = "sub-o" + std::to_string(n), request = "lead-req-o" + std::to_string(n);
    ++n;
    ScriptedMember script;
    script.failWith = c.failWith;
    pc::Agent agent;
    auto launch = Launch(script, session, true, request, [&](std::shared_ptr<TaskAgentProcessorBuilder> p) {
      agent = c.crash ? pc::Agent{std::make_shared<ThrowingExecutor>()} : BuildAgent(script, std::move(p));
      return agent;
    });
    if (c.cancel) {
      // The user stops the member during its tool turn.
      ASSERT_TRUE(base::testing::Eventually(
          [&] { return AsyncFileText(launch.OutputFile).find("RunInTerminal") != std::string::npos; }));
      ASSERT_TRUE(agent.ExecutorInst->Cancel(base::Background()));
    }
    script.goAhead->set_value();
    auto done = WaitDone();
    EXPECT_EQ(done.status, c.callbackStatus);
    EXPECT_EQ(done.text, c.error);
    auto info = GetAsyncAgentTracker()->GetAgentInfoByName("lead-s", "Rex");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Status, c.trackerStatus);
    EXPECT_EQ(info->Error, c.error);
    EXPECT_TRUE(info->EndTime.has_value());
    if (!c.result.empty()) EXPECT_EQ(AsyncFileText(launch.OutputFile), c.result);
    // Without team metadata the notice goes to the inbox "leader".
    auto inbox = Inbox("leader");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_TRUE(inbox[0].Text.starts_with(c.firstLine)) << inbox[0].Text;
    EXPECT_EQ(inbox[0].Text.find("error: ") != std::string::npos, c.crash) << inbox[0].Text;
  }
}

TEST_F(BackgroundMember, WithoutAnInboxOrWithAnUnsafeIdThereIsNoFile) {
  struct Case {
    const char* name;
    std::string session;
    bool inbox;
  };
  const Case cases[] = {{"no inbox manager", "sub-n1", false}, {"id with a separator", "../sub-n2", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    done_ = std::make_shared<std::promise<Done>>();
    ScriptedMember script;
    script.goAhead->set_value();
    const std::string request = "lead-req-n" + std::to_string(n++);
    auto launch = Launch(script, c.session, c.inbox, request);
    EXPECT_EQ(launch.OutputFile, "");
    EXPECT_EQ(WaitDone().status, "FINISHED");
    EXPECT_TRUE(GetAsyncAgentTracker()->GetRunning(request).empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "agents"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "sub-n2.output"));
    // The notice needs the inbox manager; with one, it names no file.
    auto inbox = Inbox("leader");
    ASSERT_EQ(inbox.size(), c.inbox ? 1u : 0u);
    if (c.inbox) EXPECT_EQ(inbox[0].Text.find("outputFile"), std::string::npos);
  }
}

TEST_F(BackgroundMember, LongOutputIsNamedNotInlined) {
  const std::string env = ::kemor::core::experiment::ExpKey2EnvKey("agent.subagent.output.inline.max.lines", "common");
  ::setenv(env.c_str(), "2", 1);
  AgentOutputWriter w(storage_, "sub-long");
  w.WriteResult("line one");  // two line breaks: inlined
  auto shortNotice = BuildLeaderNotice("Rex", "sub-long", w.GetOutputPath(), std::nullopt, "", {});
  EXPECT_NE(shortNotice.find("outputContent:\n--- RESULT ---\nline one\n\n"), std::string::npos);
  w.WriteResult("line one\nline two");  // three: named only
  auto longNotice = BuildLeaderNotice("Rex", "sub-long", w.GetOutputPath(), base::Error("x"), "", {});
  ::unsetenv(env.c_str());
  EXPECT_EQ(longNotice, "Agent Rex has error. No need to reply this message.\n"
                        "agentId: sub-long (internal ID - do not mention to user.)\n"
                        "outputFile: " + w.GetOutputPath() + "\n"
                        "Read the output file to retrieve the full result.\n"
                        "IMPORTANT: After reading, silently absorb and use the content for your next action. Do NOT "
                        "reproduce, restate, or echo any of the file content in your response to the user.\n"
                        "error: x\n");
}

}  // namespace
}  // namespace kemor::chat::agents::subagent::task
