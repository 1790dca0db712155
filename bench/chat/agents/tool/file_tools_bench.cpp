// The read-only file tools on large inputs, each beside its floor in the same program:
// - grep_code over ripgrep on a generated tree of 100,000 files and on the installed npm packages, beside
//   `rg` run with the same arguments and plain `rg PATTERN`, for a rare pattern and a capped (common) one;
//   the scan variant on the generated tree;
// - read_file of a 10 MB file (first window, last window, the second form's refusal) beside a plain read
//   and line split;
// - list_dir of a folder of 100,000 entries (1,000 sub-folders) beside one directory read and one stat per
//   entry.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/file/grep_code.h"
#include "chat/agents/tool/file/grep_code_v2.h"
#include "chat/agents/tool/file/list_dir.h"
#include "core/transport/handler/rpc/rpc.h"
#include "lang/indexer/rag/ripgrep.h"
#include "util/file_io.h"

namespace kemor::chat::agents::tool::file_tools_bench {

namespace fs = std::filesystem;
namespace file = ::kemor::chat::agents::tool::file;
namespace codebase = ::kemor::chat::agents::tool::codebase;
namespace kit = ::kemor::agent_graph::tool;
namespace rpc = ::kemor::core::transport::handler::rpc;

constexpr const char* kRare = "ZebraQuokka";
constexpr const char* kCommon = "return";

fs::path BenchRoot() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / "kemor-file-tools-bench";
    fs::create_directories(p);
    return p;
  }();
  return root;
}

// 1,000 folders of 100 source files each; three files hold the rare word.
const std::string& GeneratedTree() {
  static const std::string path = [] {
    fs::path root = BenchRoot() / "tree";
    if (!fs::exists(root / "done")) {
      for (int d = 0; d < 1000; ++d) {
        fs::path dir = root / fmt::format("pkg{:04}", d);
        fs::create_directories(dir);
        for (int f = 0; f < 100; ++f) {
          std::ofstream out(dir / fmt::format("file{:03}.go", f));
          out << "package pkg\n\nfunc F" << f << "(x int) int {\n\tif x > 0 {\n\t\treturn x * " << f
              << "\n\t}\n\treturn -x\n}\n";
          if ((d == 17 && f == 3) || (d == 512 && f == 40) || (d == 990 && f == 99)) out << "// " << kRare << "\n";
        }
      }
      std::ofstream(root / "done") << "1";
    }
    return fs::canonical(root).string();
  }();
  return path;
}

// One folder of 100,000 entries: 1,000 sub-folders of three files and 99,000 files.
const std::string& WideFolder() {
  static const std::string path = [] {
    fs::path root = BenchRoot() / "wide";
    if (!fs::exists(BenchRoot() / "wide.done")) {
      fs::create_directories(root);
      for (int d = 0; d < 1000; ++d) {
        fs::path dir = root / fmt::format("dir{:04}", d);
        fs::create_directories(dir);
        for (int f = 0; f < 3; ++f) std::ofstream(dir / fmt::format("f{}", f)) << "x";
      }
      for (int f = 0; f < 99000; ++f) std::ofstream(root / fmt::format("file{:05}.txt", f)) << "content";
      std::ofstream(BenchRoot() / "wide.done") << "1";
    }
    return fs::canonical(root).string();
  }();
  return path;
}

// A text file of about 10 MB in lines of 100 bytes.
const std::string& TenMegabytes() {
  static const std::string path = [] {
    fs::path p = BenchRoot() / "ten.txt";
    if (!fs::exists(p)) {
      std::ofstream out(p);
      std::string line(99, 'a');
      for (int i = 0; i < 100000; ++i) out << line << '\n';
    }
    return p.string();
  }();
  return path;
}

// The installed npm packages (the checkout's deps/node_modules), or "" when not found.
const std::string& NpmTree() {
  static const std::string path = [] {
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("KEMOR_BENCH_TREE")) candidates.emplace_back(env);
    for (const char* rel : {"deps/node_modules", "../deps/node_modules", "../../deps/node_modules"}) {
      candidates.emplace_back(rel);
    }
    for (const auto& c : candidates) {
      std::error_code ec;
      if (fs::is_directory(c, ec)) return fs::canonical(c).string();
    }
    return std::string();
  }();
  return path;
}

base::Context CtxWithIndex(const std::string& root) {
  definition::WorkspaceInfo info;
  info.WorkspaceFolders.push_back({"file://" + root, "bench"});
  return base::WithValue(base::Background(), rpc::kFileIndexerKey, std::make_shared<rpc::standin::ProjectFileIndex>(info));
}

std::shared_ptr<kit::ToolInput> Args(const nlohmann::json& j) {
  auto in = std::make_shared<kit::ToolInput>();
  in->Arguments = j.dump();
  return in;
}

// Runs rg to its end in dir, stdin on /dev/null as the tool runs it; the bytes of its output.
size_t RunRg(const std::vector<std::string>& args, const std::string& dir) {
  static const std::string rg = *lang::indexer::rag::GetRipGrepExecutablePath(base::Background());
  base::ProcessOptions o;
  o.argv.push_back(rg);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = dir;
  o.stdin_null = true;
  auto p = base::Process::Start(base::Background(), std::move(o));
  if (!p) return 0;
  size_t bytes = 0;
  while (auto chunk = (*p)->Read(base::Background())) bytes += chunk->size();
  (void)(*p)->Wait(base::Background());
  return bytes;
}

// Reads every file of the tree once, so that no benchmark pays for a cold page cache.
void Warm(const std::string& root) {
  static std::set<std::string> warmed;
  if (root.empty() || !warmed.insert(root).second) return;
  (void)RunRg({"--no-config", "-c", "WarmUpOnly"}, root);
}

void GrepTool(benchmark::State& state, const std::string& root, const char* pattern) {
  if (root.empty()) {
    state.SkipWithError("tree not found");
    return;
  }
  Warm(root);
  auto tool = *file::NewGrepCodeToolV2({root, 25, "", 30, nullptr});
  auto ctx = CtxWithIndex(root);
  auto args = Args({{"regex", pattern}});
  for (auto _ : state) {
    auto r = tool->Invoke(ctx, args);
    if (!r.ok()) state.SkipWithError(r.Err->String().c_str());
    benchmark::DoNotOptimize(r.Output);
  }
}

void RgSameArgs(benchmark::State& state, const std::string& root, const char* pattern) {
  if (root.empty()) {
    state.SkipWithError("tree not found");
    return;
  }
  Warm(root);
  file::GrepCodeRequestV2 req;
  req.Regex = pattern;
  auto args = file::buildArgs(root, req);
  for (auto _ : state) benchmark::DoNotOptimize(RunRg(args, root));
}

void RgPlain(benchmark::State& state, const std::string& root, const char* pattern) {
  if (root.empty()) {
    state.SkipWithError("tree not found");
    return;
  }
  Warm(root);
  for (auto _ : state) benchmark::DoNotOptimize(RunRg({pattern}, root));
}

void BM_GrepCode_Generated_Rare(benchmark::State& s) { GrepTool(s, GeneratedTree(), kRare); }
void BM_Rg_Generated_Rare_SameArgs(benchmark::State& s) { RgSameArgs(s, GeneratedTree(), kRare); }
void BM_Rg_Generated_Rare_Plain(benchmark::State& s) { RgPlain(s, GeneratedTree(), kRare); }
void BM_GrepCode_Generated_Capped(benchmark::State& s) { GrepTool(s, GeneratedTree(), kCommon); }
void BM_Rg_Generated_Capped_SameArgs(benchmark::State& s) { RgSameArgs(s, GeneratedTree(), kCommon); }
void BM_Rg_Generated_Capped_Plain(benchmark::State& s) { RgPlain(s, GeneratedTree(), kCommon); }
void BM_GrepCode_Npm_Rare(benchmark::State& s) { GrepTool(s, NpmTree(), kRare); }
void BM_Rg_Npm_Rare_SameArgs(benchmark::State& s) { RgSameArgs(s, NpmTree(), kRare); }
void BM_Rg_Npm_Rare_Plain(benchmark::State& s) { RgPlain(s, NpmTree(), kRare); }
void BM_GrepCode_Npm_Capped(benchmark::State& s) { GrepTool(s, NpmTree(), kCommon); }
void BM_Rg_Npm_Capped_SameArgs(benchmark::State& s) { RgSameArgs(s, NpmTree(), kCommon); }
void BM_Rg_Npm_Capped_Plain(benchmark::State& s) { RgPlain(s, NpmTree(), kCommon); }

void BM_GrepScan_Generated_Rare(benchmark::State& state) {
  const std::string& root = GeneratedTree();
  auto tool = *file::NewGrepCodeTool({root, 25, "", 300, nullptr});
  auto ctx = CtxWithIndex(root);
  auto args = Args({{"regex", kRare}});
  for (auto _ : state) {
    auto r = tool->Invoke(ctx, args);
    if (!r.ok()) state.SkipWithError(r.Err->String().c_str());
    benchmark::DoNotOptimize(r.Output);
  }
}

BENCHMARK(BM_GrepCode_Generated_Rare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Rg_Generated_Rare_SameArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Rg_Generated_Rare_Plain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GrepCode_Generated_Capped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Rg_Generated_Capped_SameArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Rg_Generated_Capped_Plain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GrepCode_Npm_Rare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Rg_Npm_Rare_SameArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Rg_Npm_Rare_Plain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_GrepCode_Npm_Capped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Rg_Npm_Capped_SameArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Rg_Npm_Capped_Plain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_GrepScan_Generated_Rare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- read_file ----

void ReadWindow(benchmark::State& state, bool secondForm, const nlohmann::json& range) {
  codebase::ReadFileConfig c;
  c.WorkspacePath = BenchRoot().string();
  auto tool = secondForm ? *codebase::NewReadFileToolFormIdeV2(c) : *codebase::NewReadFileTool(c);
  nlohmann::json j = range;
  j["file_path"] = TenMegabytes();
  auto args = Args(j);
  for (auto _ : state) {
    auto r = tool->Invoke(base::Background(), args);
    if (!r.ok()) state.SkipWithError(r.Err->String().c_str());
    benchmark::DoNotOptimize(r.Output);
  }
}
void BM_ReadFile_10MB_FirstWindow(benchmark::State& s) { ReadWindow(s, false, nlohmann::json::object()); }
void BM_ReadFile_10MB_LastWindow(benchmark::State& s) { ReadWindow(s, false, {{"start_line", 99801}, {"end_line", 100000}}); }
void BM_ReadFile_10MB_Refusal(benchmark::State& s) { ReadWindow(s, true, nlohmann::json::object()); }
void BM_PlainRead_10MB_Split(benchmark::State& state) {
  for (auto _ : state) {
    auto text = ::kemor::util::GetFileContent(TenMegabytes());
    std::vector<std::string_view> lines;
    std::string_view rest = *text;
    for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
      lines.push_back(rest.substr(0, nl));
    }
    lines.push_back(rest);
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_ReadFile_10MB_FirstWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFile_10MB_LastWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFile_10MB_Refusal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead_10MB_Split)->Unit(benchmark::kMillisecond);

// ---- list_dir ----

void BM_ListDir_100k(benchmark::State& state) {
  const std::string& dir = WideFolder();
  auto tool = *file::NewListDirTool({dir, {}});
  auto ctx = CtxWithIndex(dir);
  auto args = Args({{"path", dir}});
  for (auto _ : state) {
    auto r = tool->Invoke(ctx, args);
    if (!r.ok()) state.SkipWithError(r.Err->String().c_str());
    benchmark::DoNotOptimize(r.Output);
  }
}
void BM_ReaddirAndStat_100k(benchmark::State& state) {
  const std::string& dir = WideFolder();
  for (auto _ : state) {
    DIR* d = ::opendir(dir.c_str());
    size_t n = 0;
    while (dirent* e = ::readdir(d)) {
      struct stat st {};
      n += ::stat((dir + "/" + e->d_name).c_str(), &st) == 0;
    }
    ::closedir(d);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ListDir_100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ReaddirAndStat_100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace kemor::chat::agents::tool::file_tools_bench
