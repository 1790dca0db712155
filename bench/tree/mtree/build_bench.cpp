// The workspace tree's first build of a synthetic 50,000-file folder beside the floor of hashing the same
// files with `git hash-object --stdin-paths`, the rebuild with nothing changed beside the floor of a walk
// that takes every entry's status, and the peak resident size of a 250,000-file build.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tree/mtree/mtree.h"

namespace {

namespace fs = std::filesystem;
using kemor::tree::mtree::MerkleTree;
using kemor::tree::mtree::NewMerkleTree;

// A folder of `files` source files, 100 per folder, about 1 KB each; made once per size.
const std::string& SyntheticFolder(int files) {
  static std::map<int, std::string> made;
  auto& root = made[files];
  if (!root.empty()) return root;
  root = (fs::temp_directory_path() / ("kemor-tree-bench-" + std::to_string(files))).string();
  if (fs::exists(fs::path(root) / ".done")) return root;
  fs::remove_all(root);
  std::string body;
  const int lines = files > 100000 ? 1 : 24;  // the large folder measures memory, not reading
  for (int l = 0; l < lines; ++l) body += "func helper" + std::to_string(l) + "(x int) int { return x * " + std::to_string(l) + " }\n";
  for (int i = 0; i < files; ++i) {
    fs::path dir = fs::path(root) / ("pkg" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir / ("file" + std::to_string(i % 100) + ".go")) << "package p" << i << "\n\n" << body;
  }
  std::ofstream(fs::path(root) / ".done") << "";
  return root;
}

std::vector<std::string> FilesOf(const std::string& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ".go") out.push_back(e.path().string());
  }
  return out;
}

void BM_TreeFirstBuild50k(benchmark::State& st) {
  const std::string& root = SyntheticFolder(50000);
  for (auto _ : st) {
    auto t = NewMerkleTree(root);
    auto r = t->Build(nullptr);
    if (!r) st.SkipWithError(r.error().String().c_str());
    benchmark::DoNotOptimize(t->Root->RHash);
  }
}
BENCHMARK(BM_TreeFirstBuild50k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: git reads and hashes the same files.
void BM_GitHashObjectFloor50k(benchmark::State& st) {
  const std::string& root = SyntheticFolder(50000);
  const std::string list = root + ".list";
  {
    std::ofstream out(list);
    for (const auto& f : FilesOf(root)) out << f << "\n";
  }
  for (auto _ : st) {
    FILE* p = ::popen(("git hash-object --stdin-paths < '" + list + "' > /dev/null").c_str(), "r");
    if (!p || ::pclose(p) != 0) st.SkipWithError("git hash-object failed");
  }
}
BENCHMARK(BM_GitHashObjectFloor50k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TreeRebuildNoChange50k(benchmark::State& st) {
  const std::string& root = SyntheticFolder(50000);
  auto old = NewMerkleTree(root);
  (void)old->Build(nullptr);
  for (auto _ : st) {
    auto t = NewMerkleTree(root);
    auto r = t->Build(old.get());
    if (!r) st.SkipWithError(r.error().String().c_str());
    benchmark::DoNotOptimize(t->Root->RHash);
  }
}
BENCHMARK(BM_TreeRebuildNoChange50k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The rebuild's floor: a walk of the same folder taking each entry's status once (nftw, links not followed).
void BM_StatWalkFloor50k(benchmark::State& st) {
  const std::string& root = SyntheticFolder(50000);
  for (auto _ : st) {
    static int64_t entries;
    entries = 0;
    ::nftw(root.c_str(), [](const char*, const struct stat*, int, struct FTW*) { return ++entries > 0 ? 0 : 1; }, 64, FTW_PHYS);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_StatWalkFloor50k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peak resident size of the process after building a 250,000-file tree (the counter "peak_rss_mb").
void BM_TreePeakRss250k(benchmark::State& st) {
  const std::string& root = SyntheticFolder(250000);
  for (auto _ : st) {
    auto t = NewMerkleTree(root);
    (void)t->Build(nullptr);
    benchmark::DoNotOptimize(t->Root->RHash);
  }
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  st.counters["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_TreePeakRss250k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
