// Throughput of the helpers on the streaming path of model output.
#include <benchmark/benchmark.h>

#include <string>

#include "util/file_io.h"
#include "util/jsonrepair/json_repair.h"
#include "util/fake_flags.h"

namespace {

// A 1 MiB edit-tool argument: a long file body with quotes, escapes and line feeds, cut off before
// its closing quote and brace (the usual shape of a truncated model answer).
std::string ToolCallArgument(size_t size) {
  std::string body;
  const std::string line = "    if (x == \\\"quoted\\\") { return fmt(\\\"%d\\\", n); } // 中文注释\\n";
  while (body.size() < size) body += line;
  return R"({"file_path": "/src/main.cc", "file_content": ")" + body;
}

void BM_JsonRepairToolCall(benchmark::State& state) {
  kemor::util::testing::FakeFlags flags;
  flags.stored = {{"client.edit.file.json.fix.rate", "0"}};
  std::string arg = ToolCallArgument(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = kemor::util::jsonrepair::JSONRepair(arg);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(arg.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_JsonRepairToolCall)->RangeMultiplier(4)->Range(64 << 10, 1 << 20)->Complexity(benchmark::oN);

void BM_LineNumbers(benchmark::State& state) {
  std::string text;
  const std::string line = "func handler(w http.ResponseWriter, r *http.Request) { return }\n";
  while (text.size() < static_cast<size_t>(state.range(0))) text += line;
  for (auto _ : state) {
    auto out = kemor::util::FormatContentWithSimpleLineNumbers(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LineNumbers)->Arg(10 << 20);

}  // namespace
