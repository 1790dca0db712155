// Graph steps per second with trivial nodes: a loop of two nodes run through the engine (events read by
// the caller, as the executor does), beside the floor of calling the same node functions in a plain loop.
#include <benchmark/benchmark.h>

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/graph/graph.h"

namespace kemor::agent_graph::graph::graph_bench {

struct CountState : State {
  int64_t steps = 0;
  int64_t limit = 0;
  StatePtr Clone() const override { return std::make_shared<CountState>(*this); }
  StatePtr FromChainOutput(const std::map<std::string, std::any>&) const override { return std::make_shared<CountState>(); }
  std::map<std::string, std::any> ToChainInput() const override { return {}; }
};

base::Result<StatePtr> Step(const base::Context&, StatePtr s) {
  static_cast<CountState&>(*s).steps++;
  return s;
}

base::Result<std::vector<std::string>> Route(const base::Context&, StatePtr s) {
  auto& c = static_cast<CountState&>(*s);
  return std::vector<std::string>{c.steps >= c.limit ? "end" : "again"};
}

// START -> A -> B -(router)-> A ... until `limit` steps, then END.
std::shared_ptr<Graph> LoopGraph() {
  auto g = Graph::New();
  g->AddNode("A", Step);
  g->AddNode("B", Step);
  g->AddEdge(std::string(START), "A");
  g->AddEdge("A", "B");
  g->AddConditionalEdges("B", Route, {{"again", "A"}, {"end", std::string(END)}});
  return g;
}

constexpr int64_t kStepsPerRun = 1000;

void BM_GraphSteps(benchmark::State& st) {
  auto g = LoopGraph();
  int64_t steps = 0;
  for (auto _ : st) {
    auto input = std::make_shared<CountState>();
    input->limit = kStepsPerRun;
    auto events = g->Compile()->Stream(base::Background(), input);
    while (auto e = events->Recv()) benchmark::DoNotOptimize(e->Type);
    steps += input->steps;
  }
  st.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GraphSteps)->UseRealTime();

// The floor: the same node and router functions called in a plain loop.
void BM_PlainNodeCalls(benchmark::State& st) {
  int64_t steps = 0;
  const base::Context ctx;
  for (auto _ : st) {
    auto s = std::make_shared<CountState>();
    s->limit = kStepsPerRun;
    StatePtr cur = s;
    for (;;) {
      cur = *Step(ctx, cur);
      cur = *Step(ctx, cur);
      if ((*Route(ctx, cur)).front() == "end") break;
    }
    steps += s->steps;
  }
  st.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainNodeCalls)->UseRealTime();

}  // namespace kemor::agent_graph::graph::graph_bench
