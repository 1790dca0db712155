// The search sub-agent's finish step beside its floors: merging 1,000 line ranges against a plain sort of
// them, and building the numbered excerpts of 25 files of 1,000 lines against reading those files and
// against reading and numbering the kept lines.
// Run with KEMOR_RES_DIR=<build>/bin/res (token counts).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "agent-graph/memory/memory.h"
#include "chat/agents/prebuild/common/agent_state.h"
#include "chat/agents/searcher/search_agent_v4_util.h"
#include "definition/records.h"
#include "support/test_util.h"
#include "util/file_io.h"

namespace kemor::chat::agents::searcher {
namespace {

std::vector<FileRange> RandomRanges(size_t n) {
  std::mt19937 gen(42);
  std::uniform_int_distribution<int64_t> start(1, 20000), len(0, 30);
  std::vector<FileRange> out;
  for (size_t i = 0; i < n; ++i) {
    int64_t s = start(gen);
    out.push_back({s, s + len(gen)});
  }
  return out;
}

void BM_MergeRange1000(benchmark::State& state) {
  const auto ranges = RandomRanges(1000);
  for (auto _ : state) benchmark::DoNotOptimize(mergeRange(ranges));
}
BENCHMARK(BM_MergeRange1000);

void BM_SortRangesFloor1000(benchmark::State& state) {
  const auto ranges = RandomRanges(1000);
  for (auto _ : state) {
    auto copy = ranges;
    std::sort(copy.begin(), copy.end(), [](const FileRange& a, const FileRange& b) { return a.StartLine < b.StartLine; });
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SortRangesFloor1000);

struct Project {
  ::kemor::testing::TempDir dir{"sbench"};
  std::vector<std::string> files;
  std::string answer;
  Project() {
    std::string content;
    for (int i = 1; i <= 1000; ++i) content += "    value_" + std::to_string(i) + " = compute(value_" + std::to_string(i - 1) + ");\n";
    answer = "<documentation>Where values are computed.</documentation>\n<search_results>{\"retained\":{";
    for (int f = 0; f < 25; ++f) {
      const std::string name = "src/file" + std::to_string(f) + ".cc";
      files.push_back(dir.Write(name, content));
      answer += (f ? "," : "") + std::string("\"") + name + "\":[\"L1-L200\",\"L300-L450\",\"L600-L1000\"]";
    }
    answer += "}}</search_results>";
  }
};

Project& SharedProject() {
  static Project p;
  return p;
}

void BM_BuildFinalResultsV4_25Files(benchmark::State& state) {
  auto& p = SharedProject();
  auto ctx = definition::WithWorkspace(base::Background(), definition::NewWorkspaceInfo(p.dir.Path().string()));
  namespace pc = ::kemor::chat::agents::prebuild::common;
  for (auto _ : state) {
    auto s = std::make_shared<pc::SimpleAgentState>();
    s->ShortTermMemory = std::make_shared<::kemor::agent_graph::memory::BaseShortTermMemory>(nullptr);
    auto m = std::make_shared<::kemor::agent_graph::definition::Message>();
    m->Role = "assistant";
    m->Content = p.answer;
    s->ShortTermMemory->AddMessage(m);
    benchmark::DoNotOptimize(BuildFinalResultsV4(ctx, s));
  }
}
BENCHMARK(BM_BuildFinalResultsV4_25Files)->Unit(benchmark::kMillisecond);

void BM_ReadFilesFloor_25Files(benchmark::State& state) {
  auto& p = SharedProject();
  for (auto _ : state) {
    for (const auto& f : p.files) benchmark::DoNotOptimize(::kemor::util::GetFileContent(f));
  }
}
BENCHMARK(BM_ReadFilesFloor_25Files)->Unit(benchmark::kMillisecond);

// The least work of the answer: read each file once and number the kept lines into one buffer.
void BM_ReadAndNumberFloor_25Files(benchmark::State& state) {
  auto& p = SharedProject();
  const std::pair<int, int> ranges[] = {{1, 200}, {300, 450}, {600, 1000}};
  for (auto _ : state) {
    std::string out;
    out.reserve(1 << 21);
    for (const auto& f : p.files) {
      auto text = ::kemor::util::GetFileContent(f);
      std::vector<std::string_view> lines;
      std::string_view t = *text;
      for (size_t from = 0, nl; (nl = t.find('\n', from)) != std::string_view::npos; from = nl + 1) lines.push_back(t.substr(from, nl - from));
      for (auto [a, b] : ranges) {
        char num[16];
        for (int i = a; i <= b && i <= static_cast<int>(lines.size()); ++i) {
          out.append(num, static_cast<size_t>(std::snprintf(num, sizeof num, "%6d", i)));
          out += "\xE2\x86\x92";
          out += lines[static_cast<size_t>(i - 1)];
          out += '\n';
        }
      }
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadAndNumberFloor_25Files)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::chat::agents::searcher
