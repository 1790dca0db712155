// The clean-up and token cut of 2 MB of code differences for a commit message (in one pass, as the request
// building runs it, and as fixCommitMsgFormat then truncateLength at the default 12000-token limit), beside
// its floor: one token count of the text that is kept. Run with KEMOR_RES_DIR=<build>/bin/res.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "agent-graph/tokenizer/tokenizer.h"
#include "chat/commit_msg.h"
#include "prompt/inputs.h"

namespace kemor::chat {
namespace {

constexpr size_t kCommitBenchDiffBytes = 2 << 20;

// Differences of about 5 KB each as git prints them: header lines, hunks, context, removed and added lines.
std::vector<std::string> MakeCommitBenchDiffs() {
  static const char* kWords[] = {"func",   "return", "err",    "nil",     "if",      "ctx",    "request", "id",
                                 "value",  "map",    "string", "append",  "for",     "range",  "config",  "client",
                                 "handle", "status", "result", "options", "timeout", "buffer", "index",   "count"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  auto line = [&] {
    std::string s;
    const int n = 4 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + kWords[word(rng)] + (i % 3 == 2 ? "()" : "");
    return s;
  };
  std::vector<std::string> diffs;
  size_t total = 0;
  for (int f = 0; total < kCommitBenchDiffBytes; ++f) {
    std::string d = "diff --git a/pkg/file" + std::to_string(f) + ".go b/pkg/file" + std::to_string(f) + ".go\n" +
                    "index 1a2b3c4..5d6e7f8 100644\n--- a/pkg/file" + std::to_string(f) +
                    ".go (date 1700000000000)\n+++ b/pkg/file" + std::to_string(f) + ".go\n";
    while (d.size() < 5000) {
      d += "@@ -10,7 +10,8 @@ " + line() + "\n";
      for (int i = 0; i < 8; ++i) {
        const char* mark = i % 4 == 1 ? "-" : i % 4 == 2 ? "+" : " ";
        d += std::string(mark) + "\t" + line() + "\n";
      }
    }
    total += d.size();
    diffs.push_back(std::move(d));
  }
  return diffs;
}

const std::vector<std::string>& CommitBenchDiffs() {
  static const auto* d = new std::vector<std::string>(MakeCommitBenchDiffs());
  return *d;
}

prompt::CommitMsgGeneratePromptInput CommitBenchCleanAndCut(const std::vector<std::string>& diffs) {
  definition::CommitMsgGenerateParam p;
  p.codeDiffs = diffs;
  fixCommitMsgFormat(p);
  prompt::CommitMsgGeneratePromptInput in;
  in.CodeDiffs = std::move(p.codeDiffs);
  return truncateLength(std::move(in));
}

// What the request building runs: the clean-up and the cut in one pass.
void BM_CommitMsgCleanAndCut(benchmark::State& state) {
  const auto& diffs = CommitBenchDiffs();
  (void)agent_graph::tokenizer::CalDravoTokenCount("warm");
  for (auto _ : state) {
    auto out = cleanAndCutCommitDiffs(diffs, 12000);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCommitBenchDiffBytes));
}
BENCHMARK(BM_CommitMsgCleanAndCut)->Unit(benchmark::kMillisecond);

// The two steps one after the other, over every difference.
void BM_CommitMsgFixAndTruncate(benchmark::State& state) {
  const auto& diffs = CommitBenchDiffs();
  (void)agent_graph::tokenizer::CalDravoTokenCount("warm");
  for (auto _ : state) {
    auto out = CommitBenchCleanAndCut(diffs);
    benchmark::DoNotOptimize(out.CodeDiffs.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCommitBenchDiffBytes));
}
BENCHMARK(BM_CommitMsgFixAndTruncate)->Unit(benchmark::kMillisecond);

// The clean-up alone, with the copy of the differences it works on.
void BM_CommitMsgFixFormatOnly(benchmark::State& state) {
  const auto& diffs = CommitBenchDiffs();
  for (auto _ : state) {
    definition::CommitMsgGenerateParam p;
    p.codeDiffs = diffs;
    fixCommitMsgFormat(p);
    benchmark::DoNotOptimize(p.codeDiffs.data());
  }
}
BENCHMARK(BM_CommitMsgFixFormatOnly)->Unit(benchmark::kMillisecond);

// The copy of the differences alone.
void BM_CommitMsgCopyOnly(benchmark::State& state) {
  const auto& diffs = CommitBenchDiffs();
  for (auto _ : state) {
    std::vector<std::string> copy = diffs;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CommitMsgCopyOnly)->Unit(benchmark::kMillisecond);

// Floor: one token count of the kept differences, joined.
void BM_CommitMsgKeptTokenCountFloor(benchmark::State& state) {
  auto kept = CommitBenchCleanAndCut(CommitBenchDiffs()).CodeDiffs;
  std::string text;
  for (const auto& d : kept) text += d + "\n";
  state.counters["kept_bytes"] = static_cast<double>(text.size());
  for (auto _ : state) benchmark::DoNotOptimize(agent_graph::tokenizer::CalDravoTokenCount(text));
}
BENCHMARK(BM_CommitMsgKeptTokenCountFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::chat
