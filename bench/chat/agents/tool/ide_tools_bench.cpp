// The editor tools' hot paths: cutting and offloading a large terminal output, beside a plain scan and a
// plain file write of the same bytes; the get_problems output of a large editor answer, beside a copy of
// the answer's JSON tree.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "chat/agents/tool/ide/problems.h"
#include "chat/agents/tool/ide/terminal.h"
#include "util/offload.h"

namespace kemor::chat::agents::tool::ide {
namespace {

// 200,000 lines, about 10 MB.
const std::string& BigOutput() {
  static const std::string s = [] {
    std::string out;
    out.reserve(10'500'000);
    for (int i = 0; i < 200000; ++i) fmt::format_to(std::back_inserter(out), "{:08d} building target {:>30}\n", i, "x");
    return out;
  }();
  return s;
}

void BM_TerminalTruncate(benchmark::State& state) {
  const std::string& text = BigOutput();
  for (auto _ : state) {
    auto cut = TruncateTerminalOutput(text);
    benchmark::DoNotOptimize(cut.text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TerminalTruncate)->Unit(benchmark::kMillisecond);

// Floor: one copy of the text and one pass counting its line feeds.
void BM_TerminalTruncateFloor(benchmark::State& state) {
  const std::string& text = BigOutput();
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(std::count(copy.begin(), copy.end(), '\n'));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TerminalTruncateFloor)->Unit(benchmark::kMillisecond);

struct TempHome {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("kemor-bench-offload-{}", ::getpid());
  TempHome() {
    std::filesystem::create_directories(dir);
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~TempHome() { std::filesystem::remove_all(dir); }
};

void BM_TerminalOffload(benchmark::State& state) {
  TempHome home;
  const std::string ws = (home.dir / "ws").string();
  const std::string& text = BigOutput();
  for (auto _ : state) {
    std::string notice = ::kemor::util::TryOffloadTerminalOutput(text, kTerminalMaxLines, static_cast<int>(kTerminalMaxContentLength), ws, "bench");
    if (notice.empty()) state.SkipWithError("not offloaded");
    benchmark::DoNotOptimize(notice.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TerminalOffload)->Unit(benchmark::kMillisecond);

// Floor: the same bytes written to one file with stdio.
void BM_TerminalOffloadFloor(benchmark::State& state) {
  TempHome home;
  const std::string path = (home.dir / "raw.txt").string();
  const std::string& text = BigOutput();
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TerminalOffloadFloor)->Unit(benchmark::kMillisecond);

const definition::Json& ProblemsAnswer() {
  static const definition::Json j = [] {
    definition::Json problems = definition::Json::array();
    for (int i = 0; i < 10000; ++i) {
      problems.push_back({{"message", fmt::format("undefined: name{}", i)},
                          {"severity", "Error"},
                          {"range", {{"start", {{"line", i}, {"character", 4}}}, {"end", {{"line", i}, {"character", 12}}}}},
                          {"sourceCode", fmt::format("  x := name{}()", i)},
                          {"filePath", "/w/src/main.go"}});
    }
    return definition::Json{{"problems", problems}, {"lintStatus", ""}};
  }();
  return j;
}

// The editor's answer decoded into the response record and written as the model's text.
void BM_GetProblemsOutput(benchmark::State& state) {
  const auto& answer = ProblemsAnswer();
  for (auto _ : state) {
    GetProblemsResponse r;
    from_json(answer, r);
    std::string text = FormatProblems(r);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_GetProblemsOutput)->Unit(benchmark::kMillisecond);

// Floor: a copy of the answer's JSON tree.
void BM_GetProblemsOutputFloor(benchmark::State& state) {
  const auto& answer = ProblemsAnswer();
  for (auto _ : state) {
    definition::Json copy = answer;
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_GetProblemsOutputFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::chat::agents::tool::ide
