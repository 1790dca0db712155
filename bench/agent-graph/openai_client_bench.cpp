// Chunks per second of a streamed chat through the OpenAI-compatible client (read in its reader task,
// decoded, collected, handed to the streaming function), beside its floor: the engine's HTTP client
// handing the same body over in pieces.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "agent-graph/llms/openai/openaiclient/client.h"
#include "common/remoting/client/http.h"
#include "support/test_http_server.h"

namespace kemor::agent_graph::llms::openai::openaiclient {
namespace {

using kemor::testing::HttpReply;
using kemor::testing::SseScript;
using kemor::testing::TestHttpServer;

constexpr int kChunks = 20000;

void StreamedChat(benchmark::State& state, bool client) {
  std::string all;
  const std::string line =
      "data: " +
      nlohmann::json{{"id", "c"}, {"choices", nlohmann::json::array({{{"index", 0}, {"delta", {{"content", "token "}}}}})}}
          .dump() +
      "\n\n";
  for (int i = 0; i < kChunks; ++i) all += line;
  all += "data: [DONE]\n\n";
  TestHttpServer server;
  if (!server.Start()) {
    state.SkipWithError("server did not start");
    return;
  }
  server.Route("POST", "/chat/completions", HttpReply::Events(SseScript().Raw(all)));
  auto made = New("k", "m", server.BaseUrl(), "", kAPITypeOpenAI, "", nullptr, "", nullptr);
  common::remoting::client::Client http(std::chrono::seconds(60), common::remoting::client::DefaultTransport());
  int64_t chunks = 0;
  for (auto _ : state) {
    int64_t seen = 0;
    if (client) {
      ChatRequest r;
      r.StreamingFunc = [&seen](const base::Context&, std::string_view) {
        ++seen;
        return base::Status(base::Ok());
      };
      auto resp = (*made)->CreateChat(base::Background(), r);
      if (!resp) state.SkipWithError("chat failed");
    } else {
      common::remoting::client::Request req;
      req.method = "POST";
      req.url = server.Url("/chat/completions");
      req.body = "{}";
      req.on_body = [&seen](std::string_view d) {
        seen += std::count(d.begin(), d.end(), '\n');
        return true;
      };
      (void)http.Do(base::Background(), req);
      seen = (seen - 2) / 2;  // two line ends per chunk, and the [DONE] line
    }
    if (seen != kChunks) state.SkipWithError("chunks lost");
    chunks += kChunks;
  }
  state.SetItemsProcessed(chunks);
}

void BM_StreamedChatChunks(benchmark::State& state) { StreamedChat(state, true); }
void BM_StreamedChatChunksFloor(benchmark::State& state) { StreamedChat(state, false); }
BENCHMARK(BM_StreamedChatChunks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamedChatChunksFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kemor::agent_graph::llms::openai::openaiclient
