// Back-flow hot paths beside their floors: the 1 MiB agent payload (build and trim) against compressing
// and encoding the same bytes, a tree difference at 10,000 and 100,000 nodes against indexing both trees
// by path, and one will-change call of the edit-sequence recorder against building its file change.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <unordered_map>

#include "config/local_config.h"
#include "core/experiment/experimental_center.h"
#include "encrypt/encrypt.h"
#include "service/back_flow/agent_report.h"
#include "service/back_flow/edit_seq.h"
#include "service/back_flow/mtree_diff.h"
#include "service/back_flow/tree_builder.h"
#include "support/test_util.h"
#include "util/file_io.h"

namespace kemor::service::back_flow {
namespace {

using testtree::Build;
using testtree::FileSpec;

std::string Incompressible(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string raw(n * 3 / 4 + 3, '\0');
  for (auto& c : raw) c = static_cast<char>(gen());
  return encrypt::Base64Encode(raw).substr(0, n);
}

// A quiet engine for the benchmarks: consent given, no tools on PATH, a workspace with a tree.
struct BenchEnv {
  kemor::testing::TempDir ws{"benchws"};
  kemor::testing::TempDir noTools{"benchbin"};
  BenchEnv() {
    ::setenv("PATH", noTools.Path().c_str(), 1);
    config::LocalDataPolicy().SetSignStatus("AGREE");
    std::vector<FileSpec> files;
    for (int i = 0; i < 200; ++i) files.push_back({"d" + std::to_string(i / 20) + "/f" + std::to_string(i), "h" + std::to_string(i)});
    tree::RegisterWorkspaceMerkleTree(ws.Path().string(), std::make_shared<testtree::FakeManager>(Build(files, {}, ws.Path().string())));
  }
  static BenchEnv& Get() {
    static auto* env = new BenchEnv();
    return *env;
  }
};

void BM_AgentPayloadBuildAndTrim(benchmark::State& state) {
  auto& env = BenchEnv::Get();
  AgentStartReporter r("s", "r", env.ws.Path().string(), nullptr, {});
  r.FillRules(base::Background(), Incompressible(600 * 1024, 1), std::nullopt);
  r.FillMemory(base::Background(), Incompressible(424 * 1024, 2), std::nullopt);
  AgentFinishInput in;
  in.codebaseId = "cb";
  for (auto _ : state) {
    auto p = r.BuildPayload(in);
    p["total_size"] = std::to_string(PayloadSize(p));
    auto t = TrimPayload(p, defaultBackFlowMaxSize);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_AgentPayloadBuildAndTrim)->Unit(benchmark::kMillisecond);

void BM_AgentPayloadFloor(benchmark::State& state) {
  auto rules = Incompressible(600 * 1024, 1), memory = Incompressible(424 * 1024, 2);
  for (auto _ : state) {
    auto a = encrypt::Base64Encode(*util::CompressGzip(rules));
    auto b = encrypt::Base64Encode(*util::CompressGzip(memory));
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_AgentPayloadFloor)->Unit(benchmark::kMillisecond);

// Two trees of n files in folders of 100; one file in a hundred edited.
std::pair<MerkleTree, MerkleTree> TreePair(int n) {
  std::vector<FileSpec> before, after;
  for (int i = 0; i < n; ++i) {
    auto path = "dir" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".go";
    before.push_back({path, "h" + std::to_string(i)});
    after.push_back({path, i % 100 == 7 ? "edited" : "h" + std::to_string(i), i % 100 == 7 ? 2 : 1});
  }
  return {Build(before), Build(after)};
}

void BM_TreeDifference(benchmark::State& state) {
  auto [oldTree, newTree] = TreePair(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto d = CalculateMTreeDiffWithCheck(&oldTree, &newTree, false);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_TreeDifference)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void IndexByPath(const MerkleNode& n, std::unordered_map<std::string, const MerkleNode*>& out) {
  out.emplace(n.RelativePath, &n);
  for (const auto& c : n.Children) IndexByPath(c, out);
}

void BM_TreeDifferenceFloor(benchmark::State& state) {
  auto [oldTree, newTree] = TreePair(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, const MerkleNode*> a, b;
    IndexByPath(*oldTree.Root, a);
    IndexByPath(*newTree.Root, b);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_TreeDifferenceFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

definition::WillChangeTextDocumentParams WillChange(const std::string& ws, int i) {
  definition::WillChangeTextDocumentParams p;
  p.filePath = ws + "/f" + std::to_string(i % 7) + ".go";
  p.originalFragment = "int x = 0;\n";
  p.originalStartLine = 40 * (i % 5);
  p.originalEndLine = p.originalStartLine;
  definition::FileChangeEvent e;
  e.newFragment = "int x = " + std::to_string(i) + ";\n";
  e.startLine = p.originalStartLine;
  p.events.push_back(e);
  definition::WorkspaceFolder folder;
  folder.uri = "file://" + ws;
  p.workspaceInfo.WorkspaceFolders.push_back(folder);
  return p;
}

// One will-change call with every draw hitting: windows open, fill to 1000 actions and are sent in the
// background. The p99 of a call is reported as a counter.
void BM_BackFlowReportEditSeq(benchmark::State& state) {
  auto& env = BenchEnv::Get();
  core::experiment::ConfigService().UpdateAll({{"client.backflow.editseq.ratio.bp", "10000"}});
  const auto ws = env.ws.Path().string();
  std::vector<definition::WillChangeTextDocumentParams> calls;
  for (int i = 0; i < 64; ++i) calls.push_back(WillChange(ws, i));
  std::vector<int64_t> ns;
  ns.reserve(1 << 20);
  size_t i = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    BackFlowReportEditSeq(base::Background(), &calls[i++ % calls.size()]);
    auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
  }
  if (!ns.empty()) {
    auto k = ns.size() * 99 / 100;
    std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(k), ns.end());
    state.counters["p99_ns"] = static_cast<double>(ns[k]);
  }
}
BENCHMARK(BM_BackFlowReportEditSeq);

void BM_EditSeqFloorBuildFileChange(benchmark::State& state) {
  auto p = WillChange("/ws", 1);
  for (auto _ : state) benchmark::DoNotOptimize(indexing::file_change::BuildFileChange(p));
}
BENCHMARK(BM_EditSeqFloorBuildFileChange);

}  // namespace
}  // namespace kemor::service::back_flow
