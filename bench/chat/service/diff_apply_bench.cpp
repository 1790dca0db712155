// The diff apply's hot paths beside their floors: merging a streamed full-code answer (version "1") into
// a file of 1,000, 5,000 and 17,800 tokens beside splitting the same answer into lines; checking an
// applied result of 5,000 lines beside the bare line matcher over the same lines; and splitting 1,000
// command lines per shell beside the bare tree-sitter parse of the same text.
#include <benchmark/benchmark.h>

#include <tree_sitter/api.h>

#include <string>
#include <vector>

#include "chat/service/apply_check.h"
#include "chat/service/snippet_apply.h"
#include "chat/tools/commandparser/bashparser/bash_parser.h"
#include "chat/tools/commandparser/powershellparser/powershell_parser.h"
#include "util/text_diff.h"

extern "C" const TSLanguage* tree_sitter_bash(void);
extern "C" const TSLanguage* tree_sitter_powershell(void);

namespace kemor::chat::service::diff_apply_bench {

// A file of about `tokens` tokens (one per three bytes), and the answer changing every 50th line.
std::pair<std::string, std::string> FileOfTokens(int64_t tokens) {
  std::string file, answer;
  for (int i = 0; file.size() < static_cast<size_t>(tokens * 3); ++i) {
    std::string line = "    value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
    file += line;
    answer += i % 50 == 0 ? "    value_" + std::to_string(i) + " = changed();\n" : line;
  }
  return {file, answer};
}

void BM_FullCodeMerge(benchmark::State& state) {
  auto [file, answer] = FileOfTokens(state.range(0));
  const std::string modification = "// ... existing code ...\n    value_0 = changed();\n// ... existing code ...";
  for (auto _ : state) {
    auto r = GetApplyFullContent(file, answer, modification, "1", "bench");
    benchmark::DoNotOptimize(r.content);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_FullCodeMerge)->Arg(1000)->Arg(5000)->Arg(17800);

void BM_FullCodeMergeFloor(benchmark::State& state) {
  auto [file, answer] = FileOfTokens(state.range(0));
  for (auto _ : state) {
    auto lines = ::kemor::util::textdiff::SplitLines(answer);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_FullCodeMergeFloor)->Arg(1000)->Arg(5000)->Arg(17800);

std::pair<std::string, std::string> LinesPair(int n) {
  std::string before, after;
  for (int i = 0; i < n; ++i) {
    std::string line = "line " + std::to_string(i) + " of the file\n";
    before += line;
    if (i % 100 == 7) continue;  // a deleted line now and then
    after += i % 37 == 0 ? "changed " + line : line;
  }
  return {before, after};
}

void BM_CheckApplyResult5000(benchmark::State& state) {
  auto [before, after] = LinesPair(5000);
  std::vector<definition::DiffApplyPartContent> parts{{before, "line 7 of the file\n", 0, 5000}};
  for (auto _ : state) {
    auto r = CheckApplyResult(before, after, "", parts);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CheckApplyResult5000)->Unit(benchmark::kMillisecond);

void BM_CheckApplyResult5000Floor(benchmark::State& state) {
  auto [before, after] = LinesPair(5000);
  auto a = ::kemor::util::textdiff::SplitLines(before), b = ::kemor::util::textdiff::SplitLines(after);
  for (auto _ : state) {
    auto ops = ::kemor::util::textdiff::LineOpCodes(a, b);
    benchmark::DoNotOptimize(ops);
  }
}
BENCHMARK(BM_CheckApplyResult5000Floor)->Unit(benchmark::kMillisecond);

std::vector<std::string> ShellLines(bool powershell) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    if (powershell) {
      lines.push_back("Get-ChildItem -Path src" + std::to_string(i) + " | Remove-Item -Force");
    } else {
      lines.push_back("git status && sudo -u dev rm -rf build" + std::to_string(i) + " | grep x");
    }
  }
  return lines;
}

template <typename P>
void SplitShellLines(benchmark::State& state, bool powershell) {
  auto lines = ShellLines(powershell);
  P parser;
  for (auto _ : state) {
    for (const auto& l : lines) {
      auto r = parser.Parse(l);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
void BM_SplitBash1000(benchmark::State& state) {
  SplitShellLines<tools::commandparser::bashparser::BashParser>(state, false);
}
void BM_SplitPowerShell1000(benchmark::State& state) {
  SplitShellLines<tools::commandparser::powershellparser::PowerShellParser>(state, true);
}
BENCHMARK(BM_SplitBash1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitPowerShell1000)->Unit(benchmark::kMillisecond);

void ParseFloor(benchmark::State& state, const TSLanguage* lang, bool powershell) {
  auto lines = ShellLines(powershell);
  for (auto _ : state) {
    for (const auto& l : lines) {
      TSParser* p = ts_parser_new();
      ts_parser_set_language(p, lang);
      TSTree* t = ts_parser_parse_string(p, nullptr, l.data(), static_cast<uint32_t>(l.size()));
      benchmark::DoNotOptimize(t);
      ts_tree_delete(t);
      ts_parser_delete(p);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
void BM_SplitBash1000Floor(benchmark::State& state) { ParseFloor(state, tree_sitter_bash(), false); }
void BM_SplitPowerShell1000Floor(benchmark::State& state) { ParseFloor(state, tree_sitter_powershell(), true); }
BENCHMARK(BM_SplitBash1000Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitPowerShell1000Floor)->Unit(benchmark::kMillisecond);

}  // namespace kemor::chat::service::diff_apply_bench
