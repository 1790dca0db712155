// CalDravoTokenCount on a 1 MiB mixed text (code, prose, CJK, emoji, spaces, digits, special tokens),
// beside the pre-tokeniser alone and a plain byte loop. tiktoken_bench.js measures the npm tiktoken
// package on the same text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "agent-graph/token_fixture.h"
#include "agent-graph/tokenizer/split.h"
#include "agent-graph/tokenizer/tokenizer.h"

namespace kemor::agent_graph::tokenizer {
namespace {

// range 1: with the long single pieces of the fixture (thousands of letters, long punctuation and
// space runs); 0: without them.
const std::string& BenchText(int64_t with_long_runs = 1) {
  static const testing::TokenFixture fixture = testing::LoadTokenFixture();
  static const std::string with = testing::MixedText(fixture, true);
  static const std::string without = testing::MixedText(fixture, false);
  return with_long_runs ? with : without;
}

void BM_CalDravoTokenCount(benchmark::State& state) {
  testing::EnsureResDir();
  const std::string& text = BenchText(state.range(0));
  int64_t tokens = CalDravoTokenCount(text);  // loads the tables
  for (auto _ : state) {
    tokens = CalDravoTokenCount(text);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalDravoTokenCount)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Floor: the pre-tokeniser alone.
void BM_SplitOnly(benchmark::State& state) {
  const std::string& text = BenchText();
  for (auto _ : state) {
    Splitter split(text);
    std::string_view piece;
    int64_t n = 0;
    while (split.Next(piece)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitOnly)->Unit(benchmark::kMillisecond);

// Floor: one pass over the bytes.
void BM_CountSpaces(benchmark::State& state) {
  const std::string& text = BenchText();
  for (auto _ : state) benchmark::DoNotOptimize(std::count(text.begin(), text.end(), ' '));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountSpaces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::agent_graph::tokenizer
