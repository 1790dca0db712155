// Reading a 1 MB streamed answer through each model adapter (OpenAI-compatible and Anthropic, from the
// loopback fakes, with a streaming function), beside the floor: the engine's HTTP client taking the same
// body from the same server.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "agent-graph/llms/anthropic/anthropic.h"
#include "agent-graph/llms/openai/openai.h"
#include "common/remoting/client/http.h"
#include "support/fake_model_services.h"

namespace kemor::agent_graph::llms {
namespace {

constexpr size_t kAnswerBytes = 1 << 20;
constexpr size_t kPiece = 64;  // text bytes per streamed delta

std::vector<std::string> Pieces() { return std::vector<std::string>(kAnswerBytes / kPiece, std::string(kPiece, 'x')); }

std::vector<CallOption> CountingStream(size_t& bytes) {
  return {[&bytes](CallOptions& o) {
    o.StreamingFunc = [&bytes](const base::Context&, std::string_view c) {
      bytes += c.size();
      return base::Ok();
    };
  }};
}

void ReportBytes(benchmark::State& state) { state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAnswerBytes)); }

// The floor: one POST whose body is read to its end by the engine's HTTP client.
void Floor(benchmark::State& state, const std::string& url) {
  common::remoting::client::Client http(std::chrono::seconds(60), common::remoting::client::DefaultTransport());
  for (auto _ : state) {
    common::remoting::client::Request req;
    req.method = "POST";
    req.url = url;
    req.body = "{}";
    size_t got = 0;
    req.on_body = [&got](std::string_view d) {
      got += d.size();
      return true;
    };
    (void)http.Do(base::Background(), req);
    if (got < kAnswerBytes) state.SkipWithError("body lost");
  }
  ReportBytes(state);
}

kemor::testing::FakeOpenAIService& OpenAIFake() {
  static auto* fake = [] {
    auto* f = new kemor::testing::FakeOpenAIService();
    (void)f->Start();
    std::vector<nlohmann::json> chunks;
    for (const auto& p : Pieces()) chunks.push_back(kemor::testing::FakeOpenAIService::ContentChunk(p));
    f->ReplyStream(chunks);
    return f;
  }();
  return *fake;
}

kemor::testing::FakeAnthropicService& AnthropicFake() {
  static auto* fake = [] {
    auto* f = new kemor::testing::FakeAnthropicService();
    (void)f->Start();
    f->ReplyEvents(kemor::testing::FakeAnthropicService::TextAnswer(Pieces()));
    return f;
  }();
  return *fake;
}

void BM_OpenAIAdapterStreamedAnswer(benchmark::State& state) {
  auto llm = *openai::New({openai::WithToken("k"), openai::WithBaseURL(OpenAIFake().BaseUrl())});
  for (auto _ : state) {
    size_t bytes = 0;
    auto r = llm->GenerateContent(base::Background(), {MessageContent{kChatMessageTypeHuman, {TextContent{"x"}}}},
                                  CountingStream(bytes));
    if (!r || bytes != kAnswerBytes) state.SkipWithError("answer lost");
  }
  ReportBytes(state);
}

void BM_OpenAIAdapterStreamedAnswerFloor(benchmark::State& state) { Floor(state, OpenAIFake().BaseUrl() + "/chat/completions"); }

void BM_AnthropicAdapterStreamedAnswer(benchmark::State& state) {
  auto llm = *anthropic::New({anthropic::WithToken("k"), anthropic::WithBaseURL(AnthropicFake().BaseUrl())});
  for (auto _ : state) {
    size_t bytes = 0;
    auto r = llm->GenerateContent(base::Background(), {MessageContent{kChatMessageTypeHuman, {TextContent{"x"}}}},
                                  CountingStream(bytes));
    if (!r || bytes != kAnswerBytes) state.SkipWithError("answer lost");
  }
  ReportBytes(state);
}

void BM_AnthropicAdapterStreamedAnswerFloor(benchmark::State& state) { Floor(state, AnthropicFake().BaseUrl() + "/messages"); }

BENCHMARK(BM_OpenAIAdapterStreamedAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAIAdapterStreamedAnswerFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnthropicAdapterStreamedAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnthropicAdapterStreamedAnswerFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemor::agent_graph::llms
