// The compaction hot paths beside their floors: the should-compact check on 10 KB, 100 KB and 1 MB
// conversations (floor: serialising the conversation once), the tokenizer's throughput (floor: counting
// the characters), the turn cut of the summarising pre-processing on 200 turns (floor: one serialisation
// and count of the whole list) and the programmatic digest of a 1 MB history (floor: serialising it).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent-graph/memory/memory.h"
#include "agent-graph/token_fixture.h"
#include "agent-graph/tokenizer/tokenizer.h"
#include "chat/agents/coder/compact/compact.h"
#include "util/utf8.h"

namespace kemor::chat::agents::coder::compact {
namespace {

namespace ag = ::kemor::agent_graph::definition;

const std::string& Text() {
  static const std::string t = [] {
    agent_graph::testing::EnsureResDir();
    return agent_graph::testing::MixedText(agent_graph::testing::LoadTokenFixture(), false);
  }();
  return t;
}

ag::MessagePtr Make(const char* role, std::string content) {
  auto m = std::make_shared<ag::Message>();
  m->Role = role;
  m->Content = std::move(content);
  return m;
}

// A system prompt then user, assistant and tool messages of `each` bytes, `bytes` of text in all.
Messages Conversation(size_t bytes, size_t each = 2048) {
  const std::string& text = Text();
  Messages out = {Make("system", "You are a coding agent.")};
  static const char* kRoles[] = {"user", "assistant", "tool"};
  size_t pos = 0, turn = 0;
  while (pos < bytes) {
    std::string part(::kemor::util::TruncateUtf8(std::string_view(text).substr(pos % (text.size() - each)), each));
    pos += part.size();
    out.push_back(Make(kRoles[turn++ % 3], std::move(part)));
  }
  out.push_back(Make("user", "Now fix the failing test."));
  return out;
}

std::vector<ag::MessagePtr> Copies(const Messages& msgs) {
  std::vector<ag::MessagePtr> out;
  for (const auto& m : msgs) out.push_back(std::make_shared<ag::Message>(*m));
  return out;
}

void BM_IsShouldCompact(benchmark::State& state) {
  const Messages conv = Conversation(static_cast<size_t>(state.range(0)));
  SummarizeCompactor c;
  for (auto _ : state) {
    state.PauseTiming();
    auto memory = agent_graph::memory::NewTokenLimitedMemory(200000, "m");
    memory->SetMessages(Copies(conv));
    state.ResumeTiming();
    auto r = c.IsShouldCompact(base::Background(), memory, 3000, 0.1);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IsShouldCompact)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_IsShouldCompactFloor_Serialize(benchmark::State& state) {
  const Messages conv = Conversation(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(SerializeForCount(conv));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IsShouldCompactFloor_Serialize)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_TokenizerThroughput(benchmark::State& state) {
  const std::string text = Text().substr(0, 100 << 10);
  int64_t tokens = 0;
  for (auto _ : state) {
    tokens = agent_graph::tokenizer::CalDravoTokenCount(text);
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["tokens_per_second"] =
      benchmark::Counter(static_cast<double>(tokens) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TokenizerThroughput)->Unit(benchmark::kMillisecond);

void BM_TokenizerFloor_RuneCount(benchmark::State& state) {
  const std::string text = Text().substr(0, 100 << 10);
  for (auto _ : state) benchmark::DoNotOptimize(::kemor::util::RuneCount(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TokenizerFloor_RuneCount)->Unit(benchmark::kMillisecond);

// 200 turns of user, assistant and tool; only the last turn fits the allowance.
Messages TwoHundredTurns() {
  Messages conv = Conversation(200 * 3 * 512, 512);
  return conv;
}

void BM_PreProcessTurnCut200(benchmark::State& state) {
  const Messages conv = TwoHundredTurns();
  SummarizeCompactor c;
  CompactContext f;
  f.SetMessageAllowedToken(600);
  f.SetMessageTokenCount(1000000);
  for (auto _ : state) benchmark::DoNotOptimize(c.preProcess(base::Background(), f, conv));
}
BENCHMARK(BM_PreProcessTurnCut200)->Unit(benchmark::kMillisecond);

void BM_PreProcessFloor_OneCount(benchmark::State& state) {
  const Messages conv = TwoHundredTurns();
  for (auto _ : state) {
    auto text = SerializeForCount(conv);
    benchmark::DoNotOptimize(agent_graph::tokenizer::CalDravoTokenCount(*text));
  }
}
BENCHMARK(BM_PreProcessFloor_OneCount)->Unit(benchmark::kMillisecond);

void BM_ProgrammaticDigest1MB(benchmark::State& state) {
  const Messages conv = Conversation(1 << 20);
  ProgrammaticCompactor c;
  CompactContext f;
  CompactParams p;
  for (auto _ : state) benchmark::DoNotOptimize(c.executeCompact(base::Background(), f, conv, {}, p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_ProgrammaticDigest1MB)->Unit(benchmark::kMillisecond);

void BM_ProgrammaticDigestFloor_Serialize(benchmark::State& state) {
  const Messages conv = Conversation(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(SerializeForCount(conv));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_ProgrammaticDigestFloor_Serialize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::chat::agents::coder::compact
