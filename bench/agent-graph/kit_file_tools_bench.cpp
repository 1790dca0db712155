// grep_code over a generated tree of 10,000 files: files per second of a whole walk (the pattern matches
// nothing, so every file is read) and the time until the cap of 50 matches, beside the floor of the same
// walk done with plain system calls (name-sorted directory reads, every file read to its end and scanned
// for line ends).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent-graph/tool/file/file.h"
#include "support/test_util.h"

namespace kemor::agent_graph::tool::file {
namespace {

constexpr int kFiles = 10000;

// 100 folders of 100 files, each about 40 lines of code-like text.
const kemor::testing::TempDir& Tree() {
  static kemor::testing::TempDir* dir = [] {
    auto* d = new kemor::testing::TempDir("grepbench");
    std::string body;
    for (int l = 0; l < 40; ++l) body += "    value := compute(input, " + std::to_string(l) + ") // keep going\n";
    for (int f = 0; f < kFiles; ++f) {
      std::string text = "package p" + std::to_string(f % 100) + "\n" + body;
      if (f % 10 == 0) text += "func TargetHandler() {}\n";
      d->Write("pkg" + std::to_string(f / 100) + "/file" + std::to_string(f) + ".go", text);
    }
    return d;
  }();
  return *dir;
}

void RunGrep(benchmark::State& state, const std::string& regex, int cap) {
  auto cfg = std::make_shared<GrepCodeConfig>();
  cfg->WorkspacePath = Tree().Path().string();
  cfg->MaxResultCount = cap;
  auto tool = *NewGrepCodeTool(cfg);
  auto in = std::make_shared<ToolInput>();
  in->Arguments = R"({"regex":")" + regex + R"("})";
  for (auto _ : state) {
    auto r = tool->Invoke(base::Background(), in);
    if (!r.ok()) state.SkipWithError(r.Err->String().c_str());
    benchmark::DoNotOptimize(r.Output);
  }
}

void BM_GrepCodeWholeTree(benchmark::State& state) {
  RunGrep(state, "NoSuchSymbolAnywhere", 50);
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_GrepCodeTimeToCap(benchmark::State& state) { RunGrep(state, "TargetHandler", 50); }

size_t FloorWalk(const std::string& dir, std::vector<char>& buf) {
  size_t lines = 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string p = dir + "/" + n;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      lines += FloorWalk(p, buf);
      continue;
    }
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ssize_t k;
    while ((k = ::read(fd, buf.data(), buf.size())) > 0) lines += std::count(buf.data(), buf.data() + k, '\n');
    ::close(fd);
  }
  return lines;
}

void BM_GrepCodeWholeTreeFloor(benchmark::State& state) {
  std::vector<char> buf(64 * 1024);
  const std::string root = Tree().Path().string();
  for (auto _ : state) benchmark::DoNotOptimize(FloorWalk(root, buf));
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_GrepCodeWholeTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepCodeWholeTreeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepCodeTimeToCap)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace kemor::agent_graph::tool::file
