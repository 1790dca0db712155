#include "agent-graph/graph/graph.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kemor::agent_graph::graph {
namespace {

// A state that records the nodes that ran on it.
struct TraceState : State {
  std::vector<std::string> trace;
  int value = 0;
  StatePtr Clone() const override { return std::make_shared<TraceState>(*this); }
  StatePtr FromChainOutput(const std::map<std::string, std::any>&) const override {
    return std::make_shared<TraceState>();
  }
  std::map<std::string, std::any> ToChainInput() const override { return {{"value", value}}; }
};

TraceState& Trace(const StatePtr& s) { return static_cast<TraceState&>(*s); }

// A node that appends its name to the trace.
NodeFunction Append(std::string name) {
  return [name](const base::Context&, StatePtr s) -> base::Result<StatePtr> {
    Trace(s).trace.push_back(name);
    return s;
  };
}

// One event in a compact form: "status:<status>[:<next>][!]" (! marks an InnerErr) or "step:<node>".
std::string Describe(const Event& e) {
  if (auto* p = std::get_if<StatusChangedPayload>(&e.PayLoad)) {
    std::string s = "status:" + p->Status;
    if (!p->NextNode.empty()) s += ":" + p->NextNode;
    if (p->InnerErr) s += "!";
    return s;
  }
  if (auto* p = std::get_if<StepResultPayload>(&e.PayLoad)) return "step:" + p->Node;
  return "?";
}

std::vector<std::string> Drain(base::Chan<Event> ch, std::vector<Event>* events = nullptr) {
  std::vector<std::string> out;
  while (auto e = ch.Recv()) {
    out.push_back(Describe(*e));
    if (events) events->push_back(*e);
  }
  return out;
}

std::vector<std::string> RunToEnd(const std::shared_ptr<CompiledGraph>& g, StatePtr input,
                                  std::vector<Event>* events = nullptr) {
  auto ch = g->Stream(base::Background(), std::move(input));
  EXPECT_TRUE(ch.has_value());
  return ch ? Drain(*ch, events) : std::vector<std::string>{};
}

// Reads events until the run pauses; returns what was read.
std::vector<std::string> ReadUntilPause(base::Chan<Event>& ch) {
  std::vector<std::string> out;
  while (auto e = ch.Recv()) {
    out.push_back(Describe(*e));
    if (out.back().starts_with("status:interrupt_before")) break;
  }
  return out;
}

TEST(GraphRun, StraightLineEmitsNormalStepDoneThenCloses) {
  auto g = Graph::New();
  g->AddNode("A", Append("A"));
  g->AddEdge(std::string(START), "A");
  g->AddEdge("A", std::string(END));
  auto run = g->Compile();
  EXPECT_EQ(run->GetStatus(), StatusInit);
  auto input = std::make_shared<TraceState>();
  std::vector<Event> events;
  EXPECT_EQ(RunToEnd(run, input, &events), (std::vector<std::string>{"status:normal", "step:A", "status:done"}));
  EXPECT_EQ(input->trace, std::vector<std::string>{"A"});
  EXPECT_EQ(run->GetStatus(), StatusDone);
  // Events carry their own ids; the step's state is a clone, not the live object.
  EXPECT_NE(events[0].Id, events[1].Id);
  auto& step = std::get<StepResultPayload>(events[1].PayLoad);
  EXPECT_NE(step.State.get(), input.get());
  EXPECT_EQ(Trace(step.State).trace, std::vector<std::string>{"A"});
  EXPECT_EQ(run->GetStateSnapshot().Next, std::vector<std::string>{std::string(END)});
}

struct RouteCase {
  const char* name;
  std::vector<std::string> keys;  // what the router returns
  bool routerFails;
  std::vector<std::string> trace;
  std::string last;
};

TEST(GraphRun, RoutingTable) {
  const std::vector<RouteCase> cases = {
      {"first key wins", {"x", "y"}, false, {"A", "B"}, "status:done"},
      {"second key alone", {"y"}, false, {"A", "C"}, "status:done"},
      {"no keys fall back to plain edges", {}, false, {"A", "D"}, "status:done"},
      {"failed router falls back to plain edges", {}, true, {"A", "D"}, "status:done"},
      {"key missing from the map names no node", {"zzz"}, false, {"A"}, "status:error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Graph::New();
    for (auto n : {"A", "B", "C", "D"}) g->AddNode(n, Append(n));
    g->AddEdge(std::string(START), "A");
    g->AddEdge("A", "D");
    for (auto n : {"B", "C", "D"}) g->AddEdge(n, std::string(END));
    g->AddConditionalEdges(
        "A",
        [&c](const base::Context&, StatePtr) -> base::Result<std::vector<std::string>> {
          if (c.routerFails) return base::Fail("router failed");
          return c.keys;
        },
        {{"x", "B"}, {"y", "C"}});
    auto input = std::make_shared<TraceState>();
    auto events = RunToEnd(g->Compile(), input);
    EXPECT_EQ(input->trace, c.trace);
    EXPECT_EQ(events.back(), c.last);
  }
}

TEST(GraphRun, EarliestPlainEdgeWins) {
  auto g = Graph::New();
  for (auto n : {"A", "B", "C"}) g->AddNode(n, Append(n));
  g->AddEdge(std::string(START), "A");
  g->AddEdge("A", "B");
  g->AddEdge("A", "C");
  g->AddEdge("B", std::string(END));
  g->AddEdge("C", std::string(END));
  auto input = std::make_shared<TraceState>();
  RunToEnd(g->Compile(), input);
  EXPECT_EQ(input->trace, (std::vector<std::string>{"A", "B"}));
}

TEST(GraphRun, DeadEndsFailTheRunWithTheirCause) {
  // A node without edges, no way out of START, and a crashing router: each ends as "error" with InnerErr.
  auto noEdge = Graph::New();
  noEdge->AddNode("A", Append("A"));
  noEdge->AddEdge(std::string(START), "A");
  std::vector<Event> events;
  EXPECT_EQ(RunToEnd(noEdge->Compile(), std::make_shared<TraceState>(), &events),
            (std::vector<std::string>{"status:normal", "step:A", "status:error!"}));
  EXPECT_TRUE(std::get<StatusChangedPayload>(events.back().PayLoad).InnerErr->Is(ErrNoOutgoingEdge));

  auto noStart = Graph::New();
  noStart->AddNode("A", Append("A"));
  EXPECT_EQ(RunToEnd(noStart->Compile(), std::make_shared<TraceState>()),
            (std::vector<std::string>{"status:normal", "status:error!"}));

  auto crashing = Graph::New();
  crashing->AddNode("A", Append("A"));
  crashing->AddNode("B", Append("B"));
  crashing->AddEdge(std::string(START), "A");
  crashing->AddEdge("A", "B");  // never consulted: a crashed router is a failed search
  crashing->AddConditionalEdges(
      "A", [](const base::Context&, StatePtr) -> base::Result<std::vector<std::string>> { throw std::runtime_error("boom"); },
      {});
  events.clear();
  auto input = std::make_shared<TraceState>();
  EXPECT_EQ(RunToEnd(crashing->Compile(), input, &events),
            (std::vector<std::string>{"status:normal", "step:A", "status:error!"}));
  EXPECT_EQ(input->trace, std::vector<std::string>{"A"});
  const auto& err = *std::get<StatusChangedPayload>(events.back().PayLoad).InnerErr;
  EXPECT_TRUE(err.Is(ErrNoOutgoingEdge));
  EXPECT_NE(err.String().find("panic occurred in router: boom"), std::string::npos) << err.String();
}

TEST(GraphRun, FailingAndCrashingNodesEndInErrorWithCause) {
  struct Case {
    const char* name;
    NodeFunction node;
    std::string errorStart;
  };
  const std::vector<Case> cases = {
      {"error", [](const base::Context&, StatePtr) -> base::Result<StatePtr> { return base::Fail("bad input"); }, "bad input"},
      {"crash", [](const base::Context&, StatePtr) -> base::Result<StatePtr> { throw std::runtime_error("kaput"); },
       "panic occurred in node 'A': kaput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Graph::New();
    g->AddNode("A", c.node);
    g->AddNode("B", Append("B"));
    g->AddEdge(std::string(START), "A");
    g->AddEdge("A", "B");
    std::vector<Event> events;
    auto input = std::make_shared<TraceState>();
    EXPECT_EQ(RunToEnd(g->Compile(), input, &events), (std::vector<std::string>{"status:normal", "status:error!"}));
    EXPECT_TRUE(input->trace.empty());
    EXPECT_TRUE(std::get<StatusChangedPayload>(events.back().PayLoad).InnerErr->String().starts_with(c.errorStart));
  }
}

TEST(GraphRun, MissingNodeEndsInErrorWithoutCause) {
  auto g = Graph::New();
  g->AddEdge(std::string(START), "ghost");
  EXPECT_EQ(RunToEnd(g->Compile(), std::make_shared<TraceState>()),
            (std::vector<std::string>{"status:normal", "status:error"}));
}

// START -> A -> B -> END, with B in a loop back to A until value reaches 2.
std::shared_ptr<Graph> LoopGraph() {
  auto g = Graph::New();
  g->AddNode("A", Append("A"));
  g->AddNode("B", [](const base::Context&, StatePtr s) -> base::Result<StatePtr> {
    Trace(s).trace.push_back("B" + std::to_string(Trace(s).value));
    Trace(s).value++;
    return s;
  });
  g->AddEdge(std::string(START), "A");
  g->AddEdge("A", "B");
  g->AddConditionalEdges(
      "B",
      [](const base::Context&, StatePtr s) -> base::Result<std::vector<std::string>> {
        return std::vector<std::string>{Trace(s).value >= 2 ? "end" : "again"};
      },
      {{"end", std::string(END)}, {"again", "A"}});
  return g;
}

TEST(GraphInterrupt, PausesEachTimeAndRunsOnTheUpdatedState) {
  auto run = LoopGraph()->Compile({WithInterruptBefore({"B"})});
  auto ch = run->Stream(base::Background(), std::make_shared<TraceState>());
  ASSERT_TRUE(ch);
  EXPECT_EQ(ReadUntilPause(*ch), (std::vector<std::string>{"status:normal", "step:A", "status:interrupt_before:B"}));
  EXPECT_EQ(run->GetStatus(), StatusInterruptBefore);

  auto replaced = std::make_shared<TraceState>();
  replaced->trace = {"new"};
  ASSERT_TRUE(run->UpdateState(replaced));
  ASSERT_TRUE(run->ResumeWithOriginCtx(base::Background()));
  EXPECT_EQ(ReadUntilPause(*ch),
            (std::vector<std::string>{"status:normal", "step:B", "step:A", "status:interrupt_before:B"}));
  ASSERT_TRUE(run->Resume(base::Background()));
  EXPECT_EQ(Drain(*ch), (std::vector<std::string>{"status:normal", "step:B", "status:done"}));
  // A resumed run continues on the snapshot, a clone made after the last node.
  EXPECT_EQ(replaced->trace, (std::vector<std::string>{"new", "B0", "A"}));
  EXPECT_EQ(Trace(run->GetStateSnapshot().Values).trace, (std::vector<std::string>{"new", "B0", "A", "B1"}));
}

TEST(GraphInterrupt, ResumeAndUpdateOutsideAPauseFail) {
  auto run = LoopGraph()->Compile({WithInterruptBefore({"B"})});
  auto r = run->Resume(base::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "not interrupt_before status");
  EXPECT_FALSE(run->UpdateState(std::make_shared<TraceState>()));
  EXPECT_FALSE(run->ResumeWithOriginCtx(base::Background()));
}

TEST(GraphInterrupt, CancelWhilePausedEndsWithoutRunningTheNode) {
  // Paused on the stream's own context, and paused on a context handed over by an earlier resume.
  for (bool ownCtx : {false, true}) {
    SCOPED_TRACE(ownCtx ? "resumed context" : "origin context");
    auto run = LoopGraph()->Compile({WithInterruptBefore({"B"})});
    auto input = std::make_shared<TraceState>();
    auto ch = run->Stream(base::Background(), input);
    ASSERT_TRUE(ch);
    ReadUntilPause(*ch);
    std::vector<std::string> expectTrace = {"A"};
    if (ownCtx) {
      ASSERT_TRUE(run->Resume(base::Background()));
      EXPECT_EQ(ReadUntilPause(*ch).back(), "status:interrupt_before:B");
      expectTrace = {"A", "B0", "A"};
    }
    EXPECT_TRUE(run->Cancel());
    EXPECT_EQ(Drain(*ch), std::vector<std::string>{"status:user_canceled"});
    EXPECT_EQ(Trace(run->GetStateSnapshot().Values).trace, expectTrace);
    EXPECT_FALSE(run->Resume(base::Background()));
  }
}

TEST(GraphInterrupt, StreamContextEndingWhilePausedCancelsTheRun) {
  auto run = LoopGraph()->Compile({WithInterruptBefore({"B"})});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto ch = run->Stream(ctx, std::make_shared<TraceState>());
  ASSERT_TRUE(ch);
  ReadUntilPause(*ch);
  cancel();
  EXPECT_EQ(Drain(*ch), std::vector<std::string>{"status:user_canceled"});
}

TEST(GraphRun, CancelBeforeTheFirstNodeRunsNothing) {
  auto g = LoopGraph();
  auto run = g->Compile();
  run->Cancel();
  auto input = std::make_shared<TraceState>();
  EXPECT_EQ(RunToEnd(run, input), (std::vector<std::string>{"status:normal", "status:user_canceled"}));
  EXPECT_TRUE(input->trace.empty());
}

TEST(GraphRun, CancelFromANodeStopsAtTheNextBoundary) {
  auto g = Graph::New();
  std::shared_ptr<CompiledGraph> run;
  g->AddNode("A", [&run](const base::Context& ctx, StatePtr s) -> base::Result<StatePtr> {
    run->Cancel();
    EXPECT_TRUE(ctx.Done());  // the stream's context reaches the node
    return s;
  });
  g->AddNode("B", Append("B"));
  g->AddEdge(std::string(START), "A");
  g->AddEdge("A", "B");
  run = g->Compile();
  auto input = std::make_shared<TraceState>();
  EXPECT_EQ(RunToEnd(run, input), (std::vector<std::string>{"status:normal", "step:A", "status:user_canceled"}));
  EXPECT_TRUE(input->trace.empty());
}

TEST(GraphRun, SecondStreamNeedsNoInputAndContinuesFromTheSnapshot) {
  auto run = LoopGraph()->Compile({WithInterruptBefore({"B"})});
  auto ch = run->Stream(base::Background(), std::make_shared<TraceState>());
  ASSERT_TRUE(ch);
  ReadUntilPause(*ch);
  run->Cancel();
  Drain(*ch);
  auto again = run->Stream(base::Background(), std::make_shared<TraceState>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().String(), "not input_init status, input should be nil");
}

// Records the callbacks it sees as "<kind>:<node>".
struct Recorder : Handler {
  std::mutex mu;
  std::vector<std::string> seen;
  void Add(std::string s) {
    std::lock_guard l(mu);
    seen.push_back(std::move(s));
  }
  void HandleNodeEnd(const base::Context&, const StatePtr&, const NodeMeta& m) override { Add("end:" + m.at("name")); }
  void HandleNodeError(const base::Context&, const StatePtr&, const NodeMeta& m, const base::Error&) override {
    Add("error:" + m.at("name"));
  }
  void HandleNodeStart(const base::Context&, const StatePtr&, const NodeMeta& m) override { Add("start:" + m.at("name")); }
};

TEST(GraphCallbacks, NodeListsSelectTheNodes) {
  auto g = Graph::New();
  g->AddNode("A", Append("A"));
  g->AddNode("B", [](const base::Context&, StatePtr) -> base::Result<StatePtr> { return base::Fail("nope"); });
  g->AddEdge(std::string(START), "A");
  g->AddEdge("A", "B");
  auto all = std::make_shared<Recorder>();
  auto onlyB = std::make_shared<Recorder>();
  auto none = std::make_shared<Recorder>();
  auto fromOption = std::make_shared<Recorder>();
  auto run = g->Compile({WithCallbackHandlers({{fromOption, std::vector<std::string>{"A"}}})});
  ASSERT_TRUE(run->AddCallbackHandler(all, std::nullopt));
  ASSERT_TRUE(run->AddCallbackHandler(onlyB, std::vector<std::string>{"B"}));
  ASSERT_TRUE(run->AddCallbackHandler(none, std::vector<std::string>{}));
  auto refused = run->AddCallbackHandler(nullptr, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().String(), "handler cannot be nil");
  RunToEnd(run, std::make_shared<TraceState>());
  EXPECT_EQ(all->seen, (std::vector<std::string>{"start:A", "end:A", "start:B", "error:B"}));
  EXPECT_EQ(onlyB->seen, (std::vector<std::string>{"start:B", "error:B"}));
  EXPECT_TRUE(none->seen.empty());
  EXPECT_EQ(fromOption->seen, (std::vector<std::string>{"start:A", "end:A"}));
}

TEST(GraphRun, CompiledRunsOfOneBuilderAreIndependent) {
  auto g = LoopGraph();
  auto first = g->Compile();
  auto second = g->Compile();
  EXPECT_NE(first->Id, second->Id);
  auto a = std::make_shared<TraceState>();
  auto b = std::make_shared<TraceState>();
  auto cha = first->Stream(base::Background(), a);
  auto chb = second->Stream(base::Background(), b);
  ASSERT_TRUE(cha && chb);
  // Interleave the two readers: each run advances only with its own.
  auto ea = Drain(*chb);
  auto eb = Drain(*cha);
  EXPECT_EQ(ea, eb);
  EXPECT_EQ(a->trace, (std::vector<std::string>{"A", "B0", "A", "B1"}));
  EXPECT_EQ(a->trace, b->trace);
}

}  // namespace
}  // namespace kemor::agent_graph::graph
