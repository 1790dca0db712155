#include <gtest/gtest.h>

#include <any>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "agent-manager/executor/executor.h"
#include "agent-manager/server/server.h"
#include "base/clock.h"

namespace kemor::agent_manager {
namespace {

namespace graph = ::kemor::agent_graph::graph;
using executor::SingleGraphExecutor;

struct RunState : graph::State {
  std::vector<std::string> trace;
  graph::StatePtr Clone() const override { return std::make_shared<RunState>(*this); }
  graph::StatePtr FromChainOutput(const std::map<std::string, std::any>&) const override {
    return std::make_shared<RunState>();
  }
  std::map<std::string, std::any> ToChainInput() const override { return {}; }
};

RunState& AsRun(const graph::StatePtr& s) { return static_cast<RunState&>(*s); }

// Requests are strings: "bad" fails the conversion; anything else starts the trace.
struct Processor : executor::DataProcessor {
  std::mutex mu;
  std::vector<std::string> events;  // "status:<s>[!]" and "step:<node>"
  std::vector<std::string> nodes;   // node callbacks
  base::Chan<std::string> seen = base::Chan<std::string>::Unbounded();

  base::Result<graph::StatePtr> ConvertInitInput(const base::Context&, const std::any& request) override {
    auto text = std::any_cast<std::string>(request);
    if (text == "bad") return base::Fail("bad request");
    auto s = std::make_shared<RunState>();
    s->trace.push_back(text);
    return s;
  }
  base::Result<graph::StatePtr> ConvertResumeInput(const std::any& request, const graph::StatePtr& current) override {
    auto text = std::any_cast<std::string>(request);
    if (text == "bad") return base::Fail("bad resume");
    auto s = current->Clone();
    AsRun(s).trace.push_back(text);
    return s;
  }
  void HandleGraphEvent(const base::Context&, const graph::Event& e) override {
    std::string d;
    if (auto* p = std::get_if<graph::StatusChangedPayload>(&e.PayLoad)) {
      d = "status:" + p->Status + (p->InnerErr ? "!" : "");
    } else if (auto* p = std::get_if<graph::StepResultPayload>(&e.PayLoad)) {
      d = "step:" + p->Node;
    }
    {
      std::lock_guard l(mu);
      events.push_back(d);
    }
    (void)seen.Send(d);
  }
  base::Result<bool> ResponsibleFor(const std::any&, const graph::StatePtr&) override { return true; }
  void Node(std::string s) {
    std::lock_guard l(mu);
    nodes.push_back(std::move(s));
  }
  void HandleNodeEnd(const base::Context&, const graph::StatePtr&, const graph::NodeMeta& m) override { Node("end:" + m.at("name")); }
  void HandleNodeError(const base::Context&, const graph::StatePtr&, const graph::NodeMeta& m, const base::Error&) override {
    Node("error:" + m.at("name"));
  }
  void HandleNodeStart(const base::Context&, const graph::StatePtr&, const graph::NodeMeta& m) override { Node("start:" + m.at("name")); }

  std::vector<std::string> Events() {
    std::lock_guard l(mu);
    return events;
  }
  // Waits until the processor has seen `what`.
  void WaitFor(const std::string& what) {
    while (auto s = seen.Recv()) {
      if (*s == what) return;
    }
  }
};

struct ProcessorFactory : executor::DataProcessorBuilder {
  std::vector<std::shared_ptr<Processor>> built;
  std::shared_ptr<executor::DataProcessor> Build() override {
    built.push_back(std::make_shared<Processor>());
    return built.back();
  }
};

// START -> A -> (branch) -> B -> END; A fails when the trace starts with "failA".
std::shared_ptr<graph::Graph> BranchGraph() {
  auto g = graph::Graph::New();
  g->AddNode("A", [](const base::Context&, graph::StatePtr s) -> base::Result<graph::StatePtr> {
    if (AsRun(s).trace.front() == "failA") return base::Fail("A broke");
    AsRun(s).trace.push_back("A");
    return s;
  });
  g->AddNode("B", [](const base::Context&, graph::StatePtr s) -> base::Result<graph::StatePtr> {
    AsRun(s).trace.push_back("B");
    return s;
  });
  g->AddEdge(std::string(graph::START), "A");
  g->AddConditionalEdges(
      "A", [](const base::Context&, graph::StatePtr) -> base::Result<std::vector<std::string>> { return std::vector<std::string>{"b"}; },
      {{"b", "B"}});
  g->AddEdge("B", std::string(graph::END));
  return g;
}

struct Fixture {
  explicit Fixture(std::vector<graph::CallOption> options = {}) {
    config->Name = "test-agent";
    config->GraphBuilder = BranchGraph();
    config->Options = std::move(options);
    config->ProcessorBuilder = factory;
    builder = std::make_shared<executor::SingleGraphExecutorBuilder>(config);
    server.agentManager().RegisterAgentBuilder("test-agent", builder);
  }
  std::shared_ptr<SingleGraphExecutor> Create(const std::string& key) {
    auto e = server.CreateAgent(key, "test-agent");
    EXPECT_TRUE(e.has_value());
    return std::dynamic_pointer_cast<SingleGraphExecutor>(*e);
  }
  Processor& LastProcessor() { return *factory->built.back(); }

  std::shared_ptr<ProcessorFactory> factory = std::make_shared<ProcessorFactory>();
  std::shared_ptr<executor::GraphConfig> config = std::make_shared<executor::GraphConfig>();
  std::shared_ptr<executor::SingleGraphExecutorBuilder> builder;
  server::AgentServer server;
};

TEST(AgentExecutor, RunsToTheEndAndLeavesTheSessionMap) {
  Fixture f;
  auto exec = f.Create("req-1");
  ASSERT_TRUE(exec);
  EXPECT_EQ(f.server.sessionManager().GetExecutor("req-1").get(), exec.get());
  EXPECT_EQ(exec->Summary().Status, executor::StatusInit);

  auto out = exec->RunSyncWithOutput(base::Background(), std::string("hi"));
  ASSERT_TRUE(out) << out.error().String();
  EXPECT_EQ(AsRun(*out).trace, (std::vector<std::string>{"hi", "A", "B"}));
  auto& p = f.LastProcessor();
  EXPECT_EQ(p.Events(), (std::vector<std::string>{"status:normal", "step:A", "step:B", "status:done"}));
  EXPECT_EQ(p.nodes, (std::vector<std::string>{"start:A", "end:A", "start:B", "end:B"}));
  EXPECT_EQ(f.server.sessionManager().Size(), 0u);

  auto summary = exec->Summary();
  EXPECT_EQ(summary.Status, graph::StatusDone);
  ASSERT_EQ(summary.GraphStatuses.size(), 1u);
  const auto& gs = summary.GraphStatuses.begin()->second;
  EXPECT_EQ(gs.GraphName, "test-agent");
  EXPECT_EQ(gs.GraphId, exec->Runtime().Id);
  EXPECT_EQ(gs.Status, graph::StatusDone);

  // One executor, one run.
  auto again = exec->RunSync(base::Background(), std::string("again"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().String(), "not input_init status, input should be nil");
}

TEST(AgentExecutor, FailingNodeIsAnEventNotAnError) {
  Fixture f;
  auto exec = f.Create("req-err");
  EXPECT_TRUE(exec->RunSync(base::Background(), std::string("failA")));
  EXPECT_EQ(f.LastProcessor().Events(), (std::vector<std::string>{"status:normal", "status:error!"}));
  EXPECT_EQ(exec->Summary().Status, graph::StatusError);
  EXPECT_EQ(f.server.sessionManager().Size(), 0u);
}

TEST(AgentExecutor, PauseShowsInterruptedUntilResumed) {
  Fixture f({graph::WithInterruptBefore({"B"})});
  auto exec = f.Create("req-pause");
  ASSERT_TRUE(exec->Run(base::Background(), std::string("go")));
  auto& p = f.LastProcessor();
  p.WaitFor("status:interrupt_before");
  EXPECT_EQ(exec->Summary().Status, executor::StatusInterrupted);
  EXPECT_EQ(exec->Summary().GraphStatuses.begin()->second.Status, graph::StatusInterruptBefore);
  EXPECT_EQ(p.nodes, (std::vector<std::string>{"start:A", "end:A"}));

  ASSERT_TRUE(exec->ResumeSync(base::Background(), std::string("resumed")));
  p.WaitFor("status:done");
  EXPECT_EQ(p.Events(), (std::vector<std::string>{"status:normal", "step:A", "status:interrupt_before", "status:normal",
                                                  "step:B", "status:done"}));
  EXPECT_EQ(AsRun(exec->Runtime().Graph->GetStateSnapshot().Values).trace,
            (std::vector<std::string>{"go", "A", "resumed", "B"}));
}

TEST(AgentExecutor, ResumeBeforeThePauseWaitsForIt) {
  for (bool origin : {false, true}) {
    SCOPED_TRACE(origin ? "origin context" : "own context");
    Fixture f({graph::WithInterruptBefore({"B"})});
    auto exec = f.Create("req-early");
    if (origin) {
      ASSERT_TRUE(exec->ResumeWithOriginCtx(base::Background(), std::string("early")));
    } else {
      ASSERT_TRUE(exec->Resume(base::Background(), std::string("early")));
    }
    ASSERT_TRUE(exec->RunSync(base::Background(), std::string("go")));
    EXPECT_EQ(f.LastProcessor().Events().back(), "status:done");
    EXPECT_EQ(AsRun(exec->Runtime().Graph->GetStateSnapshot().Values).trace,
              (std::vector<std::string>{"go", "A", "early", "B"}));
  }
}

TEST(AgentExecutor, ResumeErrors) {
  // A run that ended without a pause releases a waiting resume.
  Fixture done;
  auto exec = done.Create("req-done");
  ASSERT_TRUE(exec->RunSync(base::Background(), std::string("go")));
  auto r = exec->ResumeSync(base::Background(), std::string("late"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "agent run has ended");

  // A failing resume conversion is returned and the run stays paused.
  Fixture paused({graph::WithInterruptBefore({"B"})});
  auto p = paused.Create("req-bad-resume");
  ASSERT_TRUE(p->Run(base::Background(), std::string("go")));
  auto conv = p->ResumeSync(base::Background(), std::string("bad"));
  ASSERT_FALSE(conv);
  EXPECT_EQ(conv.error().String(), "bad resume");
  EXPECT_EQ(p->Summary().Status, executor::StatusInterrupted);
  ASSERT_TRUE(p->Cancel(base::Background()));
  paused.LastProcessor().WaitFor("status:user_canceled");
}

TEST(AgentExecutor, CancelWhilePausedEndsTheRunWithoutTheNode) {
  Fixture f({graph::WithInterruptBefore({"B"})});
  auto exec = f.Create("req-cancel");
  ASSERT_TRUE(exec->Run(base::Background(), std::string("go")));
  auto& p = f.LastProcessor();
  p.WaitFor("status:interrupt_before");
  ASSERT_TRUE(exec->Cancel(base::Background()));
  p.WaitFor("status:user_canceled");
  EXPECT_EQ(p.nodes, (std::vector<std::string>{"start:A", "end:A"}));
  EXPECT_EQ(exec->Summary().Status, graph::StatusUserCanceled);
}

TEST(AgentExecutor, FailingConversionStartsNothing) {
  auto fake = std::make_shared<base::FakeClock>();
  base::SetClock(fake);
  Fixture f;
  auto exec = f.Create("req-bad");
  auto r = exec->RunSync(base::Background(), std::string("bad"));
  auto r2 = exec->Run(base::Background(), std::string("bad"));
  base::SetClock(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "bad request");
  EXPECT_FALSE(r2);
  EXPECT_TRUE(f.LastProcessor().Events().empty());
  EXPECT_EQ(fake->PendingTimers(), 0u);  // no heartbeat left behind
  EXPECT_EQ(exec->Summary().Status, executor::StatusInit);
}

// Counts heartbeats and records the summary statuses it is shown; fails every report.
struct Reporter : executor::StatusReporter {
  base::Chan<int> beats = base::Chan<int>::Unbounded();
  std::mutex mu;
  std::vector<std::string> statuses;
  base::Status ReportHeartbeat(const base::Context&) override {
    (void)beats.Send(1);
    return base::Fail("heartbeat refused");
  }
  base::Status ReportStatus(const base::Context&, const executor::StatusSummary& s) override {
    std::lock_guard l(mu);
    statuses.push_back(s.Status);
    return base::Fail("status refused");
  }
};

TEST(AgentExecutor, HeartbeatTicksWhileRunningAndReportsAreBestEffort) {
  auto fake = std::make_shared<base::FakeClock>();
  base::SetClock(fake);
  Fixture f({graph::WithInterruptBefore({"B"})});
  auto reporter = std::make_shared<Reporter>();
  f.builder->WithStatusReporter(reporter);
  auto exec = f.Create("req-beat");
  ASSERT_TRUE(exec->Run(base::Background(), std::string("go")));
  auto& p = f.LastProcessor();
  p.WaitFor("status:interrupt_before");
  ASSERT_TRUE(fake->WaitForTimers(1));
  fake->Advance(executor::kHeartbeatPeriod);
  EXPECT_TRUE(reporter->beats.Recv().has_value());
  ASSERT_TRUE(fake->WaitForTimers(1));  // re-armed after the first beat
  fake->Advance(executor::kHeartbeatPeriod);
  EXPECT_TRUE(reporter->beats.Recv().has_value());

  ASSERT_TRUE(exec->ResumeSync(base::Background(), std::string("on")));
  p.WaitFor("status:done");
  // The run's end stops the ticker (the reader finished before the done event was handed over).
  while (f.server.sessionManager().Size() != 0) std::this_thread::yield();
  EXPECT_EQ(fake->PendingTimers(), 0u);
  base::SetClock(nullptr);
  std::lock_guard l(reporter->mu);
  EXPECT_EQ(reporter->statuses, (std::vector<std::string>{"normal", "interrupted", "normal", "done"}));
}

TEST(AgentServer, CreateAgentErrorsAndOwnFinishActions) {
  Fixture f;
  auto missing = f.server.CreateAgent("k", "nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().String(), "agent builder not registered: nobody");
  EXPECT_EQ(f.server.sessionManager().Size(), 0u);

  // Two executors of one builder each remove their own session.
  auto e1 = f.Create("k1");
  auto e2 = f.Create("k2");
  ASSERT_TRUE(e2->RunSync(base::Background(), std::string("x")));
  EXPECT_EQ(f.server.sessionManager().GetExecutor("k1").get(), e1.get());
  EXPECT_EQ(f.server.sessionManager().GetExecutor("k2"), nullptr);

  // A replaced executor's end leaves its successor in place.
  auto e3 = f.Create("k1");
  ASSERT_TRUE(e1->RunSync(base::Background(), std::string("x")));
  EXPECT_EQ(f.server.sessionManager().GetExecutor("k1").get(), e3.get());
  f.server.DestroyAgent("k1");
  f.server.DestroyAgent("absent");
  EXPECT_EQ(f.server.sessionManager().Size(), 0u);
}

}  // namespace
}  // namespace kemor::agent_manager
