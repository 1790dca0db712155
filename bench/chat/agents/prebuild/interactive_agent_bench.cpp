// The interactive agent's own costs with instant fakes (an answering function in place of the model node,
// a tool that returns at once): the time per graph step of model/tool loops through the real graph, its
// nodes and routers, beside the graph engine stepping the same number of no-op nodes; and the latency from
// a resume notice to the run leaving ManualConfirmNode, beside a bare queue hand-off to a waiting thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent-graph/graph/graph.h"
#include "agent-graph/memory/memory.h"
#include "agent-graph/tool/invokable.h"
#include "base/chan.h"
#include "chat/agents/prebuild/common/agent.h"
#include "chat/agents/prebuild/interactive/interactive.h"
#include "chat/agents/support/agent_host.h"
#include "definition/chat_ask_records.h"

namespace {

namespace kit = ::kemor::agent_graph::tool;
namespace kitdef = ::kemor::agent_graph::definition;
namespace graph = ::kemor::agent_graph::graph;
namespace pc = ::kemor::chat::agents::prebuild::common;
namespace ia = ::kemor::chat::agents::prebuild::interactive;
namespace support = ::kemor::chat::agents::support;
namespace base = ::kemor::base;
using Clock = std::chrono::steady_clock;

class InstantTool : public kit::InvokableTool {
 public:
  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context&) const override {
    auto i = std::make_shared<kit::ToolInfo>();
    i->Name = "read_file";
    i->RawParameters = kitdef::Json{{"type", "object"}};
    return i;
  }
  kit::InvokeResult Invoke(const base::Context&, const std::shared_ptr<kit::ToolInput>&,
                           const std::vector<kit::Option>&) const override {
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = "ok";
    return {o, std::nullopt};
  }
};

// Answers with one read_file call per turn until `turns` answers were given, then with text.
base::Result<graph::StatePtr> InstantModel(int64_t turns, const graph::StatePtr& state) {
  auto s = pc::AsAgentState(state);
  auto m = std::make_shared<kitdef::Message>();
  m->Role = kitdef::kRoleAssistant;
  int64_t given = 0;
  for (const auto& prior : s->GetShortTermMemory()->Messages()) given += prior->Role == kitdef::kRoleAssistant ? 1 : 0;
  if (given < turns) {
    kitdef::ToolCall c;
    c.ID = "c" + std::to_string(given);
    c.Type = "function";
    c.Function.Name = "read_file";
    c.Function.Arguments = "{}";
    m->ToolCalls.push_back(c);
  } else {
    m->Content = "done";
  }
  s->GetShortTermMemory()->AddMessage(m);
  s->IncrLLMCallCount();
  return state;
}

std::shared_ptr<pc::SimpleAgentState> NewState(const pc::NoticeChan* notices = nullptr) {
  auto s = std::make_shared<pc::SimpleAgentState>();
  s->Inputs = std::make_shared<pc::AgentInputs>();
  auto ask = std::make_shared<kemor::definition::AskParams>();
  ask->requestId = "bench-req";
  ask->sessionId = "bench-sess";
  s->Inputs->Store(std::string(support::kKeyChatAskParams), ask);
  if (notices) s->Inputs->Store(std::string(pc::kKeyAgentStateInChan), *notices);
  s->ShortTermMemory = kemor::agent_graph::memory::NewTokenLimitedMemory(1 << 20, "bench");
  s->RuntimeMeta = std::make_shared<pc::RuntimeMeta>();
  s->RuntimeMeta->SessionId = "bench-sess";
  s->RuntimeMeta->RequestId = "bench-req";
  return s;
}

std::shared_ptr<ia::AgentConfig> Config(int64_t maxCalls) {
  auto c = std::make_shared<ia::AgentConfig>();
  c->SystemMessage.Role = kitdef::kRoleSystem;
  c->UserMessage.Role = kitdef::kRoleUser;
  c->UserMessage.Content = "go";
  c->Tools = {std::make_shared<InstantTool>()};
  c->MaxLLMCallCount = maxCalls;
  return c;
}

// Runs a compiled graph to its end, reading its events as the executor does; the number of node steps.
int64_t RunToEnd(const std::shared_ptr<graph::Graph>& g, const graph::StatePtr& input) {
  auto compiled = g->Compile();
  auto events = compiled->Stream(base::Background(), input);
  int64_t steps = 0;
  while (auto e = events->Recv()) {
    if (e->Type == graph::EventTypeStepResult) ++steps;
  }
  return steps;
}

constexpr int64_t kTurns = 20;

void BM_InteractiveLoopPerStep(benchmark::State& st) {
  auto g = ia::NewAgentGraph(Config(0));
  g->AddNode("LLMNode", [](const base::Context&, graph::StatePtr s) { return InstantModel(kTurns, s); });
  int64_t steps = 0;
  for (auto _ : st) steps += RunToEnd(g, NewState());
  st.counters["per_step"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["steps/run"] = static_cast<double>(steps) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_InteractiveLoopPerStep)->UseRealTime();

struct CountState : graph::State {
  int64_t steps = 0, limit = 0;
  graph::StatePtr Clone() const override { return std::make_shared<CountState>(*this); }
  graph::StatePtr FromChainOutput(const std::map<std::string, std::any>&) const override { return nullptr; }
  std::map<std::string, std::any> ToChainInput() const override { return {}; }
};

// Floor: the graph engine stepping as many no-op nodes per run.
void BM_Floor_GraphNoOpSteps(benchmark::State& st) {
  const int64_t perRun = 5 + 5 * kTurns;  // the interactive run's step count (reported above as steps/run)
  auto g = graph::Graph::New();
  auto step = [](const base::Context&, graph::StatePtr s) -> base::Result<graph::StatePtr> {
    static_cast<CountState&>(*s).steps++;
    return s;
  };
  g->AddNode("A", step);
  g->AddNode("B", step);
  g->AddEdge(std::string(graph::START), "A");
  g->AddEdge("A", "B");
  g->AddConditionalEdges(
      "B",
      [](const base::Context&, graph::StatePtr s) -> base::Result<std::vector<std::string>> {
        auto& c = static_cast<CountState&>(*s);
        return std::vector<std::string>{c.steps >= c.limit ? "end" : "again"};
      },
      {{"again", "A"}, {"end", std::string(graph::END)}});
  int64_t steps = 0;
  for (auto _ : st) {
    auto input = std::make_shared<CountState>();
    input->limit = perRun;
    steps += RunToEnd(g, input);
  }
  st.counters["per_step"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Floor_GraphNoOpSteps)->UseRealTime();

// Latency from the resume notice to the end of ManualConfirmNode, through the agent host's registry.
void BM_ResumeToLeavingManualConfirm(benchmark::State& st) {
  for (auto _ : st) {
    auto processor = std::make_shared<pc::NoticeProcessor>(1);
    auto state = NewState(&processor->StateInChan);
    auto g = ia::NewAgentGraph(Config(1));
    g->AddNode("LLMNode", [](const base::Context&, graph::StatePtr s) { return InstantModel(1, s); });
    std::atomic<int> phase{0};  // 1: waiting in ManualConfirmNode, 2: left it
    Clock::time_point left;
    struct Marks : graph::Handler {
      std::atomic<int>* phase;
      Clock::time_point* left;
      void HandleNodeStart(const base::Context&, const graph::StatePtr&, const graph::NodeMeta& m) override {
        if (m.at("name") == "ManualConfirmNode") phase->store(1);
      }
      void HandleNodeEnd(const base::Context&, const graph::StatePtr&, const graph::NodeMeta& m) override {
        if (m.at("name") == "ManualConfirmNode") {
          *left = Clock::now();
          phase->store(2);
        }
      }
      void HandleNodeError(const base::Context&, const graph::StatePtr&, const graph::NodeMeta&, const base::Error&) override {}
    };
    auto marks = std::make_shared<Marks>();
    marks->phase = &phase;
    marks->left = &left;
    support::AddNoticeProcessor("bench-req", processor);
    auto compiled = g->Compile({graph::WithCallbackHandlers({{marks, std::nullopt}})});
    auto events = compiled->Stream(base::Background(), state);
    std::thread reader([&] {
      while (events->Recv()) {
      }
    });
    while (phase.load() != 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the node reach its wait
    const auto sent = Clock::now();
    (void)support::ProcessStateInNotice(base::Background(), "bench-req", {"bench-sess", "bench-req", "RESUME", nullptr});
    while (phase.load() != 2) std::this_thread::yield();
    st.SetIterationTime(std::chrono::duration<double>(left - sent).count());
    reader.join();
    support::RemoveNoticeProcessor("bench-req");
  }
}
BENCHMARK(BM_ResumeToLeavingManualConfirm)->UseManualTime()->Iterations(300);

// Floor: a value handed through a bare queue to a thread waiting on it.
void BM_Floor_QueueHandOff(benchmark::State& st) {
  for (auto _ : st) {
    pc::NoticeChan chan(1);
    std::atomic<bool> waiting{false};
    Clock::time_point got;
    std::thread waiter([&] {
      waiting = true;
      (void)chan.Recv(base::Background());
      got = Clock::now();
    });
    while (!waiting.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto sent = Clock::now();
    (void)chan.Send(base::Background(), support::StateInNotice{"s", "r", "RESUME", nullptr});
    waiter.join();
    st.SetIterationTime(std::chrono::duration<double>(got - sent).count());
  }
}
BENCHMARK(BM_Floor_QueueHandOff)->UseManualTime()->Iterations(300);

}  // namespace
