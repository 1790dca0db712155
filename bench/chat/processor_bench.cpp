// The chat processor's leaf hot paths beside their floors: the full-file inline-edit decorator on a
// 2,000-line file fed in 200 chunks (per-chunk p50/p99) against one apply and one diff of the complete
// answer; the prompt tail cut of 200 KB and the agent history cut of 100 turns against one token count
// of the same text. Run with KEMOR_RES_DIR=<build>/bin/res.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "agent-graph/tokenizer/tokenizer.h"
#include "base/context.h"
#include "chat/context_truncate.h"
#include "chat/output_decorator.h"
#include "chat/service/search_replace.h"
#include "util/json_lenient.h"

namespace kemor::chat {
namespace {

std::string FileOf(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    s += "    value_" + std::to_string(i) + " := compute(input_" + std::to_string(i % 97) + ", " + std::to_string(i) + ")\n";
  }
  return s;
}

// Five blocks, each changing one line spread over the file.
std::string AnswerFor(const std::string& file) {
  std::string answer = "Here are the edits:\n";
  for (int k = 1; k <= 5; ++k) {
    const int line = k * 350;
    const std::string old = "    value_" + std::to_string(line) + " := compute(input_" + std::to_string(line % 97) +
                            ", " + std::to_string(line) + ")";
    answer += "<<<<<<< SEARCH\n" + old + "\n=======\n" + old + " // checked\n>>>>>>> REPLACE\n";
  }
  (void)file;
  return answer;
}

std::vector<std::string> Split(const std::string& s, size_t parts) {
  std::vector<std::string> out;
  const size_t step = (s.size() + parts - 1) / parts;
  for (size_t i = 0; i < s.size(); i += step) out.push_back(s.substr(i, step));
  return out;
}

void BM_InlineEditFullFileDecorator(benchmark::State& state) {
  const std::string file = FileOf(2000);
  const std::string answer = AnswerFor(file);
  const auto chunks = Split(answer, 200);
  std::vector<double> perChunkUs;
  for (auto _ : state) {
    InlineEditOutputDecorator::Params p;
    p.fullFileEdit = true;
    p.fileCode = file;
    p.requestId = "bench";
    InlineEditOutputDecorator d(p);
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      const bool last = i + 1 == chunks.size();
      d.UpdateOutputText(last ? answer : chunks[i], last);
      benchmark::DoNotOptimize(d.GetAppendText());
      perChunkUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(perChunkUs.begin(), perChunkUs.end());
  state.counters["chunk_p50_us"] = perChunkUs[perChunkUs.size() / 2];
  state.counters["chunk_p99_us"] = perChunkUs[perChunkUs.size() * 99 / 100];
}
BENCHMARK(BM_InlineEditFullFileDecorator)->Unit(benchmark::kMillisecond);

// Floor: what one chunk must do at least once the blocks apply: apply the answer and diff the result.
void BM_InlineEditFloor_ApplyAndDiff(benchmark::State& state) {
  const std::string file = FileOf(2000);
  const std::string answer = AnswerFor(file);
  for (auto _ : state) {
    auto applied = service::GetApplyFullContentBySearchReplace(file, answer, "", "bench", true);
    benchmark::DoNotOptimize(getSendModifiedText(file, applied.content, false));
  }
}
BENCHMARK(BM_InlineEditFloor_ApplyAndDiff)->Unit(benchmark::kMicrosecond);

std::string Prompt(size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  s.resize(bytes);
  return s;
}

void BM_SafeTruncatePrompt200KB(benchmark::State& state) {
  const std::string prompt = Prompt(200 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(SafeTruncatePrompt(base::Background(), prompt, 30000, "bench"));
}
BENCHMARK(BM_SafeTruncatePrompt200KB)->Unit(benchmark::kMillisecond);

void BM_Floor_TokenCount200KB(benchmark::State& state) {
  const std::string prompt = Prompt(200 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(agent_graph::tokenizer::CalDravoTokenCount(prompt));
}
BENCHMARK(BM_Floor_TokenCount200KB)->Unit(benchmark::kMillisecond);

std::vector<definition::AgentPromptHistoryItem> Turns() {
  std::vector<definition::AgentPromptHistoryItem> h;
  for (int i = 0; i < 100; ++i) h.push_back({"question " + std::to_string(i) + " " + Prompt(600), Prompt(1200), {}});
  return h;
}

void BM_TruncateAgentHistory100Turns(benchmark::State& state) {
  const auto history = Turns();
  for (auto _ : state) benchmark::DoNotOptimize(TruncateAgentHistoryIfNecessary(history, 1000000));
}
BENCHMARK(BM_TruncateAgentHistory100Turns)->Unit(benchmark::kMillisecond);

// Floor: one count of the texts the cut measures (the questions and the answers' JSON), joined.
void BM_Floor_TokenCount100Turns(benchmark::State& state) {
  std::string all;
  for (const auto& t : Turns()) all += t.user + ::kemor::util::ToJsonStr(t.bot);
  for (auto _ : state) benchmark::DoNotOptimize(agent_graph::tokenizer::CalDravoTokenCount(all));
}
BENCHMARK(BM_Floor_TokenCount100Turns)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::chat
