// A model turn's stream path: the delay from the service writing a chunk to the consumer seeing it,
// the merge cost of long streamed tool-call arguments, and envelopes per second through the reader;
// each beside its floor (the bare SSE client, a plain string append).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "chat/agents/support/model_stream.h"
#include "common/remoting/client/http.h"
#include "support/fake_remote_service.h"
#include "support/test_http_server.h"

namespace kemor::chat::agents::support {
namespace {

using kemor::testing::FakeRemoteService;
using kemor::testing::Gate;
using kemor::testing::HttpReply;
using kemor::testing::SseScript;
using kemor::testing::TestHttpServer;
using Clock = std::chrono::steady_clock;

std::string ContentEnvelope(const std::string& text) {
  return FakeRemoteService::Envelope(
      nlohmann::json{{"id", "c"}, {"choices", nlohmann::json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump());
}

std::shared_ptr<remoting::sse::Client> NewClient() {
  namespace client = common::remoting::client;
  auto conn = std::make_shared<client::Client>(std::chrono::seconds(60),
                                               std::make_shared<client::CurlTransport>(client::TransportSettings{}));
  return std::make_shared<remoting::sse::Client>(conn, std::map<std::string, std::string>{});
}

remoting::sse::HttpRequest Post(const TestHttpServer& server) {
  remoting::sse::HttpRequest r;
  r.method = "POST";
  r.url = server.Url("/sse");
  r.body = "{}";
  return r;
}

// Runs `read` (which consumes the stream at server /sse) in a thread while the benchmark opens one gate
// per iteration and times until the consumer counted that chunk.
template <class Read>
void GatedLatency(benchmark::State& state, Read read) {
  const int n = static_cast<int>(state.max_iterations);
  std::vector<std::shared_ptr<Gate>> gates;
  SseScript script;
  for (int i = 0; i < n; ++i) {
    gates.push_back(std::make_shared<Gate>());
    script.WaitGate(gates.back()).Data(ContentEnvelope("x"));
  }
  auto last = std::make_shared<Gate>();
  script.WaitGate(last).Data("done", std::string("finish"));
  TestHttpServer server;
  if (!server.Start()) {
    state.SkipWithError("server did not start");
    return;
  }
  server.Route("POST", "/sse", HttpReply::Events(script));
  std::atomic<int> seen{0};
  std::thread reader([&] { read(server, seen); });
  std::vector<double> lat;
  lat.reserve(static_cast<size_t>(n));
  int i = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    gates[static_cast<size_t>(i)]->Open();
    while (seen.load(std::memory_order_acquire) <= i) {
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    lat.push_back(s * 1e6);
    ++i;
  }
  last->Open();
  reader.join();
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    state.counters["median_us"] = lat[lat.size() / 2];
    state.counters["p99_us"] = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
  }
}

// (a) Chunk written by the service to the consumer's streaming function, typewriter closed.
void BM_ChunkToConsumer(benchmark::State& state) {
  GatedLatency(state, [](const TestHttpServer& server, std::atomic<int>& seen) {
    auto chain = ProcessorChain("bench", true, false, "agent", false, "",
                                [&seen](const base::Context&, const std::string&, std::string_view) {
                                  seen.fetch_add(1, std::memory_order_release);
                                  return base::Status(base::Ok());
                                });
    (void)ParseStreamingChatResponseWithTimeout(base::Background(), NewClient(), "bench", "s", nullptr, Post(server),
                                                nullptr, chain, nullptr, nullptr, std::chrono::seconds(600));
    CleanupProcessorChain(base::Background(), "bench");
  });
}
BENCHMARK(BM_ChunkToConsumer)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Floor of (a): the bare SSE client handing the raw event to a handler.
void BM_ChunkToConsumerFloor(benchmark::State& state) {
  GatedLatency(state, [](const TestHttpServer& server, std::atomic<int>& seen) {
    auto client = NewClient();
    (void)client->SubscribeWithContext(
        base::Background(), std::chrono::seconds(600), Post(server),
        [&seen](const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&, const remoting::sse::Event& e,
                remoting::sse::CloseChan& cc) {
          if (e.Event == "finish") {
            cc.TrySend(std::nullopt);
            return;
          }
          seen.fetch_add(1, std::memory_order_release);
        },
        nullptr);
  });
}
BENCHMARK(BM_ChunkToConsumerFloor)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// (b) 200 KB of create_file arguments in 20-byte deltas, merged as the reader merges them (chunk
// decoded, tool-call parse events built for a consumer): the first and the last thousand deltas.
void ToolArgumentDeltas(benchmark::State& state, bool consumer) {
  const size_t kDelta = 20, kTotal = 200 * 1024;
  std::string args = R"({"file_path":"src/big.txt","content":")";
  while (args.size() < kTotal) args += "lorem ipsum dolor \\n";
  args += "\"}";
  std::vector<std::string> chunks;
  auto chunkOf = [](const nlohmann::json& tc) {
    return nlohmann::json{{"choices", nlohmann::json::array({{{"delta", {{"tool_calls", nlohmann::json::array({tc})}}}}})}}.dump();
  };
  chunks.push_back(chunkOf({{"id", "call-1"}, {"type", "function"}, {"function", {{"name", "create_file"}, {"arguments", ""}}}}));
  for (size_t i = 0; i < args.size(); i += kDelta) chunks.push_back(chunkOf({{"function", {{"arguments", args.substr(i, kDelta)}}}}));
  const size_t n = chunks.size();
  double first = 0, lastK = 0, closing = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    oai::ChatCompletionResponse resp;
    resp.Choices.push_back(std::make_shared<oai::ChatCompletionChoice>());
    PartialArgsCursor cursor;
    std::vector<ToolParseEventPtr> events;
    Clock::time_point t0 = Clock::now(), tFirst{}, tLastStart{}, tClosing{};
    for (size_t i = 0; i < n; ++i) {
      if (i == n - 1000) tLastStart = Clock::now();
      if (i == n - 1) tClosing = Clock::now();
      auto c = oai::DecodeStreamChunk(chunks[i]);
      (void)parsingResponseData(base::Background(), resp, *c, "bench-args", nullptr, consumer ? &events : nullptr, &cursor);
      benchmark::DoNotOptimize(events);
      if (i == 1000) tFirst = Clock::now();
    }
    auto tEnd = Clock::now();
    first += std::chrono::duration<double, std::micro>(tFirst - t0).count();
    lastK += std::chrono::duration<double, std::micro>(tEnd - tLastStart).count();
    closing += std::chrono::duration<double, std::micro>(tEnd - tClosing).count();
    ++runs;
    if (resp.Choices[0]->Message.ToolCalls[0].Function.Arguments.size() != args.size()) state.SkipWithError("lost bytes");
  }
  state.counters["first_1000_us"] = first / static_cast<double>(runs);
  state.counters["last_1000_us"] = lastK / static_cast<double>(runs);
  state.counters["last_over_first"] = lastK / first;
  // The last delta closes the 200 KB member, which is then read and written out once.
  state.counters["closing_delta_us"] = closing / static_cast<double>(runs);
  state.SetItemsProcessed(static_cast<int64_t>(n) * runs);
}
// With a consumer of parse events, each "deltaParsing" event carries the whole text as "whole_args".
void BM_ToolArgumentDeltasWithParseEvents(benchmark::State& state) { ToolArgumentDeltas(state, true); }
void BM_ToolArgumentDeltasMergeOnly(benchmark::State& state) { ToolArgumentDeltas(state, false); }
BENCHMARK(BM_ToolArgumentDeltasWithParseEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolArgumentDeltasMergeOnly)->Unit(benchmark::kMillisecond);

// Floor of (b): appending the same pieces to a string.
void BM_ToolArgumentDeltasFloor(benchmark::State& state) {
  std::string piece(20, 'x');
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 10240; ++i) s += piece;
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(10240 * state.iterations());
}
BENCHMARK(BM_ToolArgumentDeltasFloor);

// (c) Envelopes per second through the reader (envelope and chunk decoded, merged, forwarded).
void Throughput(benchmark::State& state, bool reader) {
  const int n = 20000;
  SseScript script;
  std::string all;
  for (int i = 0; i < n; ++i) all += "data: " + ContentEnvelope("token ") + "\n\n";
  script.Raw(all).Data("done", std::string("finish"));
  TestHttpServer server;
  if (!server.Start()) {
    state.SkipWithError("server did not start");
    return;
  }
  server.Route("POST", "/sse", HttpReply::Events(script));
  int64_t events = 0;
  for (auto _ : state) {
    std::atomic<int> seen{0};
    if (reader) {
      auto fn = [&seen](const base::Context&, const std::string&, std::string_view) {
        seen.fetch_add(1, std::memory_order_relaxed);
        return base::Status(base::Ok());
      };
      (void)ParseStreamingChatResponseWithTimeout(base::Background(), NewClient(), "bench", "s", nullptr, Post(server),
                                                  nullptr, fn, nullptr, nullptr, std::chrono::seconds(600));
    } else {
      (void)NewClient()->SubscribeWithContext(
          base::Background(), std::chrono::seconds(600), Post(server),
          [&seen](const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&, const remoting::sse::Event& e,
                  remoting::sse::CloseChan& cc) {
            if (e.Event == "finish") cc.TrySend(std::nullopt);
            else seen.fetch_add(1, std::memory_order_relaxed);
          },
          nullptr);
    }
    if (seen.load() != n) state.SkipWithError("events lost");
    events += n;
  }
  state.SetItemsProcessed(events);
}
void BM_EnvelopesThroughReader(benchmark::State& state) { Throughput(state, true); }
void BM_EnvelopesThroughReaderFloor(benchmark::State& state) { Throughput(state, false); }
BENCHMARK(BM_EnvelopesThroughReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnvelopesThroughReaderFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemor::chat::agents::support
