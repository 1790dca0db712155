// The search sub-agent's finish step beside its floors: merging 1,000 line ranges against a plain sort of
// them, and building the numbered excerpts of 25 files of 1,000 lines against reading those files.
// Run with KEMOR_RES_DIR=<build>/bin/res (token counts).
#include <benchmark/benchmark.h>

#include <algorithm>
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

}  // namespace
}  // namespace kemor::chat::agents::searcher
