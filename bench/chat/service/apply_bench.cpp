#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chat/service/apply_text.h"
#include "chat/service/search_replace.h"
#include "chat/service/snippet_apply.h"

namespace {
using namespace kemor::chat::service;

// A code-like line, indented by nesting level.
std::string CodeLine(int i) {
  std::string indent(static_cast<size_t>(4 * (1 + i % 3)), ' ');
  return indent + "result_" + std::to_string(i) + " = compute(value_" + std::to_string(i % 97) + ", " +
         std::to_string(i * 7) + ");";
}

std::string CodeFile(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) out += CodeLine(i) + "\n";
  return out;
}

// A 30-line search text that occurs nowhere in the file, so every step of the cascade runs.
std::string MissingSearch() {
  std::string s;
  for (int k = 0; k < 30; ++k) s += "    other_" + std::to_string(k) + " = transform(input_" + std::to_string(k) + ");\n";
  return s;
}

void BM_SearchReplaceNoMatch5000(benchmark::State& st) {
  const std::string file = CodeFile(5000);
  const std::string answer = "<<<<<<< SEARCH\n" + MissingSearch() + "=======\n    replaced();\n>>>>>>> REPLACE\n";
  if (!GetApplyFullContentBySearchReplace(file, answer, "", "bench", false).err) {
    st.SkipWithError("the search text was found");
    return;
  }
  for (auto _ : st) {
    ApplyResult r = GetApplyFullContentBySearchReplace(file, answer, "", "bench", false);
    benchmark::DoNotOptimize(r.content.size());
  }
}
BENCHMARK(BM_SearchReplaceNoMatch5000)->Unit(benchmark::kMillisecond);

// Floor: one plain substring search of the same text over the same file.
void BM_SearchReplaceNoMatch5000Floor(benchmark::State& st) {
  const std::string file = CodeFile(5000);
  const std::string search = MissingSearch();
  for (auto _ : st) benchmark::DoNotOptimize(file.find(search));
}
BENCHMARK(BM_SearchReplaceNoMatch5000Floor)->Unit(benchmark::kMillisecond);

// Four snippets of six changed lines each, their stated ranges one or two lines off, each with its block.
struct SnippetCase {
  std::string file, modification, answer, want;
};
SnippetCase MakeSnippetCase() {
  SnippetCase c;
  c.file = CodeFile(2000);
  const int starts[] = {200, 700, 1200, 1700};
  const int offsets[] = {1, -2, 2, -1};
  c.modification = "// ... existing code ...\n";
  c.want = c.file;
  for (int s = 0; s < 4; ++s) {
    std::string block;
    for (int i = starts[s]; i < starts[s] + 6; ++i) {
      std::string line = CodeLine(i);
      std::string changed = line.substr(0, line.size() - 2) + " + 1);";
      block += changed + "\n";
      c.want.replace(c.want.find(line + "\n"), line.size(), changed);
    }
    c.modification += block + "// ... existing code ...\n";
    const int stated = starts[s] + offsets[s];
    c.answer += "<修改片段>\n起始行号：" + std::to_string(stated) + "\n结束行号：" + std::to_string(stated + 5) +
                "\n修改后片段：\n```python\n" + block + "```\n</修改片段>\n";
  }
  return c;
}

void BM_SnippetMerge2000(benchmark::State& st) {
  const SnippetCase c = MakeSnippetCase();
  if (GetApplyFullContent(c.file, c.answer, c.modification, "0", "bench").content != c.want) {
    st.SkipWithError("the snippets did not land on their lines");
    return;
  }
  for (auto _ : st) {
    ApplyResult r = GetApplyFullContent(c.file, c.answer, c.modification, "0", "bench");
    benchmark::DoNotOptimize(r.content.size());
  }
}
BENCHMARK(BM_SnippetMerge2000)->Unit(benchmark::kMillisecond);

// Floor: splitting the file into lines and joining them again.
void BM_SnippetMerge2000Floor(benchmark::State& st) {
  const std::string file = CodeFile(2000);
  for (auto _ : st) {
    std::string joined = apply_text::JoinLines(apply_text::SplitLines(file));
    benchmark::DoNotOptimize(joined.size());
  }
}
BENCHMARK(BM_SnippetMerge2000Floor)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
using namespace kemor::chat::service;

// The re-apply's local step: three SEARCH/REPLACE blocks of five lines each that match exactly, applied
// to a file of 5,000 lines through the apply version "2".
std::string ReApplyAnswer() {
  std::string answer;
  for (int at : {800, 2500, 4200}) {
    answer += "<<<<<<< SEARCH\n";
    for (int i = at; i < at + 5; ++i) answer += CodeLine(i) + "\n";
    answer += "=======\n";
    for (int i = at; i < at + 5; ++i) answer += CodeLine(i) + " // changed\n";
    answer += ">>>>>>> REPLACE\n";
  }
  return answer;
}

void BM_ReApplySearchReplace5000(benchmark::State& st) {
  const std::string file = CodeFile(5000);
  const std::string answer = ReApplyAnswer();
  auto first = GetApplyFullContent(file, answer, "", "2", "bench");
  if (first.err || first.content.find("// changed") == std::string::npos) {
    st.SkipWithError("the blocks did not apply");
    return;
  }
  for (auto _ : st) {
    ApplyResult r = GetApplyFullContent(file, answer, "", "2", "bench");
    benchmark::DoNotOptimize(r.content.size());
  }
}
BENCHMARK(BM_ReApplySearchReplace5000)->Unit(benchmark::kMillisecond);

// Floor: the same three replacements by plain substring search on a copy of the file.
void BM_ReApplySearchReplace5000Floor(benchmark::State& st) {
  const std::string file = CodeFile(5000);
  std::vector<std::pair<std::string, std::string>> blocks;
  for (int at : {800, 2500, 4200}) {
    std::string search, replace;
    for (int i = at; i < at + 5; ++i) {
      search += CodeLine(i) + "\n";
      replace += CodeLine(i) + " // changed\n";
    }
    blocks.emplace_back(search, replace);
  }
  for (auto _ : st) {
    std::string text = file;
    for (const auto& [search, replace] : blocks) {
      size_t p = text.find(search);
      if (p != std::string::npos) text.replace(p, search.size(), replace);
    }
    benchmark::DoNotOptimize(text.size());
  }
}
BENCHMARK(BM_ReApplySearchReplace5000Floor)->Unit(benchmark::kMillisecond);

}  // namespace
