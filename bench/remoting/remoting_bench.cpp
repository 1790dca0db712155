#include <benchmark/benchmark.h>

#include <cstring>

#include "base/memory.h"
#include "config/env_config.h"
#include "remoting/request.h"
#include "remoting/sse/client.h"

namespace kemor::remoting {
namespace {

// The allocator as the engine sets it at start.
[[maybe_unused]] const bool kTuned = (base::TuneAllocator(), true);

void ReadAll(const std::string& text, size_t max, int64_t& events) {
  size_t pos = 0;
  sse::EventStreamReader r(
      [&](char* b, size_t n) -> base::Result<size_t> {
        size_t k = std::min(n, text.size() - pos);
        std::memcpy(b, text.data() + pos, k);
        pos += k;
        return k;
      },
      max);
  while (true) {
    auto blk = r.ReadEvent();
    if (!blk || !blk->has_value()) return;
    auto ev = sse::ProcessEvent(**blk);
    if (ev) ++events;
  }
}

void BM_SseEvents(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "id: " + std::to_string(i) + "\ndata: {\"body\":\"chunk of model text\"}\n\n";
  int64_t events = 0;
  for (auto _ : state) ReadAll(text, 1 << 20, events);
  state.SetItemsProcessed(events);
}
BENCHMARK(BM_SseEvents);

void BM_SseOneMiBBlock(benchmark::State& state) {
  std::string text = "data: " + std::string((1 << 20) - 16, 'x') + "\n\n";
  int64_t events = 0;
  for (auto _ : state) ReadAll(text, 1 << 20, events);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SseOneMiBBlock);

void BM_EncodedGzipBody(benchmark::State& state) {
  config::ConfigureRemoteConfig();  // the built-in flavour encodes bodies
  std::string payload;
  while (payload.size() < static_cast<size_t>(state.range(0))) payload += "func main() { fmt.Println(\"hello\") }\n";
  RequestBuilder proto;
  proto.Method = "POST";
  proto.URLPath = "/api/v2/service/pro/sse/chat?FetchKeys=k";
  proto.Endpoint = "https://bench.example.com/algo";
  proto.RequestType = RequestTypeSign;
  proto.UseBodyCompress = true;
  proto.Body = RequestBody::Bytes(payload);
  for (auto _ : state) {
    auto r = buildRequest(proto);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodedGzipBody)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::remoting
