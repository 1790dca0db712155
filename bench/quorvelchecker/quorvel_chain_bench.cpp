// Writing one recorder section (the model answer of an agent step, with tool calls and usage) into the
// result collector, beside its floor: handing the same lines, already formatted, to the collector.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "agent-graph/memory/memory.h"
#include "chat/agents/coder/common/state.h"
#include "console/output/output.h"
#include "quorvelchecker/quorvel_chain.h"

namespace kemor::quorvelchecker {
namespace {

namespace agdef = ::kemor::agent_graph::definition;

Values StepValues() {
  auto state = std::make_shared<::kemor::chat::agents::coder::common::CoderAgentState>();
  state->ShortTermMemory = agent_graph::memory::NewBaseShortTermMemory(nullptr);
  auto m = std::make_shared<agdef::Message>();
  m->Role = "assistant";
  for (int i = 0; i < 20; ++i) m->Content += "a line of the model's answer about the code\n";
  m->ToolCalls.push_back({0, "call-1", "function", {"read_file", R"({"path":"src/main.go"})"}, {}, ""});
  m->ToolCalls.push_back({1, "call-2", "function", {"run_in_terminal", R"({"command":"go test ./..."})"}, {}, ""});
  m->ResponseMeta.Usage = {1200, 300, 1500, {}, {}};
  state->ShortTermMemory->AddMessage(m);
  return {{"key_request_id", std::string("bench")}, {kKeyAgentStage, state}};
}

// The collector keeps what it is given until the request renders: render (discarded) every so often.
void Drain(benchmark::State& state, int64_t n) {
  if (n % 1024 != 0) return;
  state.PauseTiming();
  console::output::QuorvelOutput().RenderResult("bench");
  state.ResumeTiming();
}

void BM_WriteLLMNodeSection(benchmark::State& state) {
  console::output::SetStdoutWriter([](std::string_view) {});
  Analysis analysis;
  const Values values = StepValues();
  int64_t n = 0;
  for (auto _ : state) {
    analysis.Run(base::Background(), "LLMNode", 12, values);
    Drain(state, ++n);
  }
  console::output::QuorvelOutput().RenderResult("bench");
  console::output::SetStdoutWriter(nullptr);
}
BENCHMARK(BM_WriteLLMNodeSection);

// Floor: the section's 17 lines, formatted once, handed to the collector in one call.
void BM_CollectorAppendFloor(benchmark::State& state) {
  console::output::SetStdoutWriter([](std::string_view) {});
  std::vector<std::string> lines(17, std::string(48, 'x'));
  int64_t n = 0;
  for (auto _ : state) {
    console::output::QuorvelOutput().AddAnalysisArray("bench", lines);
    Drain(state, ++n);
  }
  console::output::QuorvelOutput().RenderResult("bench");
  console::output::SetStdoutWriter(nullptr);
}
BENCHMARK(BM_CollectorAppendFloor);

}  // namespace
}  // namespace kemor::quorvelchecker
