// The reduced history of a 1,000-message session beside a plain pass over the same messages and their
// JSON encoding, and the token-usage count of 1,000 stored messages beside parsing their token texts.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "agent-graph/definition/message.h"
#include "chat/chains/chat_telemetry.h"
#include "chat/chains/enhance_context.h"

namespace kemor::chat::chains {
namespace {

using HMsg = agent_graph::definition::Message;

std::string Filler(size_t bytes, int seed) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += "value_" + std::to_string((seed + i) % 113) + " = compute(x);\n";
  s.resize(bytes);
  return s;
}

// Turns of a user question, an assistant call with two tool calls, two tool results and an answer.
std::vector<HMsg> Session1000() {
  std::vector<HMsg> out;
  for (int i = 0; out.size() < 1000; ++i) {
    HMsg u;
    u.Role = "user";
    u.Content = "question " + std::to_string(i) + "<reminder>keep it short\nplease</reminder>";
    HMsg call;
    call.Role = "assistant";
    call.Content = "Let me look.";
    for (const char* name : {"read_file", "grep_code"}) {
      agent_graph::definition::ToolCall c;
      c.Function.Name = name;
      call.ToolCalls.push_back(c);
    }
    HMsg t1;
    t1.Role = "tool";
    t1.Name = "read_file";
    t1.Content = Filler(2000, i);
    HMsg t2 = t1;
    t2.Name = "grep_code";
    t2.Content = Filler(300, i + 1);
    HMsg answer;
    answer.Role = "assistant";
    answer.Content = Filler(1500, i + 2);
    for (auto* m : {&u, &call, &t1, &t2, &answer}) out.push_back(*m);
  }
  out.resize(1000);
  return out;
}

void BM_SimplifyConversationHistory1000(benchmark::State& st) {
  const auto msgs = Session1000();
  for (auto _ : st) benchmark::DoNotOptimize(simplifyConversationHistory(msgs));
}
BENCHMARK(BM_SimplifyConversationHistory1000)->Unit(benchmark::kMillisecond);

// Floor: one pass copying every message's content.
void BM_PlainPassOverHistory1000(benchmark::State& st) {
  const auto msgs = Session1000();
  for (auto _ : st) {
    std::string all;
    for (const auto& m : msgs) all += m.Content;
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_PlainPassOverHistory1000)->Unit(benchmark::kMillisecond);

// Floor: the JSON encoding of the same messages.
void BM_JsonEncodeHistory1000(benchmark::State& st) {
  const auto msgs = Session1000();
  for (auto _ : st) {
    agent_graph::definition::Json j = agent_graph::definition::Json::array();
    for (const auto& m : msgs) j.push_back(m);
    benchmark::DoNotOptimize(j.dump());
  }
}
BENCHMARK(BM_JsonEncodeHistory1000)->Unit(benchmark::kMillisecond);

std::vector<definition::ChatMessage> Stored1000() {
  std::vector<definition::ChatMessage> rows;
  for (int i = 0; i < 1000; ++i) {
    definition::ChatMessage m;
    m.id = "m" + std::to_string(i);
    const int k = i % 5;
    m.role = k == 0 ? "user" : (k == 1 || k == 4) ? "assistant" : "tool";
    if (m.role == "assistant") {
      m.tokenInfo = nlohmann::json{{"prompt_tokens", 1000 + i}, {"completion_tokens", 200}, {"cached_tokens", 50}}.dump();
    }
    m.content = Filler(500, i);
    rows.push_back(std::move(m));
  }
  return rows;
}

void BM_ChatTokenUsage1000(benchmark::State& st) {
  const auto rows = Stored1000();
  size_t rewrites = 0;
  for (auto _ : st) {
    auto u = countChatTokenUsage(rows, 200000, [&](const std::string&, const std::string& t) { rewrites += t.size(); });
    benchmark::DoNotOptimize(u);
  }
  benchmark::DoNotOptimize(rewrites);
}
BENCHMARK(BM_ChatTokenUsage1000)->Unit(benchmark::kMicrosecond);

// Floor: parsing each stored token text once.
void BM_ParseTokenInfos1000(benchmark::State& st) {
  const auto rows = Stored1000();
  for (auto _ : st) {
    int64_t sum = 0;
    for (const auto& r : rows) {
      if (r.tokenInfo.empty()) continue;
      sum += nlohmann::json::parse(r.tokenInfo)["prompt_tokens"].get<int64_t>();
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ParseTokenInfos1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kemor::chat::chains
