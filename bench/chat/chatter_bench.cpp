// A 10,000-chunk streamed answer through the chat processor (event stream from a loopback model service,
// output decorator, processor chain and one chat/answer per chunk to a client that answers at once),
// beside its floors: the decorator alone over the same chunks and the chat/answer write alone.
// Run with KEMOR_RES_DIR=<build>/bin/res.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "chat/chatter.h"
#include "chat/output_decorator.h"
#include "common/remoting/provider/provider.h"
#include "config/client_cache.h"
#include "config/env_config.h"
#include "core/transport/comm_server.h"
#include "core/transport/fakes.h"
#include "remoting/clients.h"
#include "remoting/message_encoding.h"
#include "remoting/remote_fixture.h"
#include "remoting/settings.h"
#include "support/fake_remote_service.h"
#include "support/test_util.h"

namespace kemor::chat {
namespace {

using nlohmann::json;
constexpr int kAnswerChunks = 10000;

std::string ChunkText(int i) { return "tok" + std::to_string(i % 1000) + " "; }

std::string DeltaEvent(const std::string& content) {
  json chunk = {{"id", "c1"}, {"object", "chat.completion.chunk"},
                {"choices", json::array({{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", content}}}}})}};
  return testing::FakeRemoteService::Envelope(chunk.dump());
}

// A client whose peer answers every engine-to-client request at once and counts the answers.
class CountingPeer : public core::transport::testing::RecordingPeer {
 public:
  std::atomic<int64_t> answers{0};
  base::Status Request(const base::Context&, const std::string& method, const core::transport::RawMessage&,
                       std::string* result, base::Duration) override {
    if (method == "chat/answer") answers.fetch_add(1, std::memory_order_relaxed);
    if (result) *result = "null";
    return base::Ok();
  }
};

// The loopback model service and the engine's remote settings pointed at it, made once.
struct StreamWorld {
  StreamWorld() {
    testing::FakeRemoteService::Options o;
    o.app_code = "tcod";
    o.app_salt = "TESTSALT0123456789abcdefghijklmn";
    o.encode = [](std::string_view b) { return remoting::EncodeMessage(b); };
    o.decode = [](std::string_view t) { return remoting::DecodeMessage(t).value_or(""); };
    fake = std::make_unique<testing::FakeRemoteService>(o);
    (void)fake->Start();
    json env = {{"remote_config", {{"login_url", "https://login.example.test/x"}, {"big_model_endpoint", fake->Endpoint()},
                                   {"message_encode", "1"}}},
                {"remoting_config", {{"app_code", "tcod"}, {"app_salt", "TESTSALT0123456789abcdefghijklmn"}}}};
    std::ofstream(tmp.Path() / "env.json") << env.dump();
    config::ResetEnvConfigState();
    config::loadEnvConfigFrom((tmp.Path() / "env.json").string());
    config::ConfigureRemoteConfig();
    (void)remoting::LoadSettingsFrom((tmp.Path() / "env.json").string());
    config::SetPersistentCache(std::make_shared<config::PersistentCacheManager>((tmp.Path() / "cache.json").string()));
    common::remoting::provider::SetAuthProvider(std::make_shared<remoting::testing::TestAuthProvider>());
    remoting::ResetClientManagerForTest();
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});
    testing::SseScript s;
    for (int i = 0; i < kAnswerChunks; ++i) s.Data(DeltaEvent(ChunkText(i)));
    s.Data("[DONE]", std::string("finish"));
    fake->SetModelStreamFor("agent_chat_generation", s);
    client = core::transport::testing::NewClientOf(peer);
  }
  testing::TempDir tmp{"kchatbench"};
  std::unique_ptr<testing::FakeRemoteService> fake;
  std::shared_ptr<CountingPeer> peer = std::make_shared<CountingPeer>();
  core::transport::ClientPtr client;
};

StreamWorld& World() {
  static StreamWorld w;
  return w;
}

void BM_StreamedAnswer10kChunks(benchmark::State& state) {
  auto& w = World();
  Chatter chatter;
  int64_t n = 0;
  for (auto _ : state) {
    definition::AskParams ask;
    ask.requestId = "bench-" + std::to_string(++n);
    ask.sessionId = "bench-s";
    ask.sessionType = "chat";
    ask.mode = "chat";
    ask.chatTask = "FREE_INPUT";
    ask.questionText = "go";
    ask.chatContext = {{"text", "go"}};
    ask.stream = true;
    ask.closeTypewriter = true;  // the pacing would measure the typewriter's clock, not the path
    const int64_t before = w.peer->answers.load();
    auto r = chatter.Ask(core::transport::WithClient(base::Background(), w.client), ask);
    if (!r.isSuccess || w.peer->answers.load() - before < kAnswerChunks) state.SkipWithError("answer incomplete");
  }
  state.SetItemsProcessed(state.iterations() * kAnswerChunks);
}
BENCHMARK(BM_StreamedAnswer10kChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: the decorator's work on the same chunks.
void BM_DecoratorAlone10kChunks(benchmark::State& state) {
  std::vector<std::string> chunks;
  for (int i = 0; i < kAnswerChunks; ++i) chunks.push_back(ChunkText(i));
  for (auto _ : state) {
    OpenaiStreamChatOutputDecorator d;
    size_t total = 0;
    for (const auto& c : chunks) {
      d.UpdateOutputText(c, false);
      total += d.GetAppendText().size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kAnswerChunks);
}
BENCHMARK(BM_DecoratorAlone10kChunks)->Unit(benchmark::kMillisecond);

// Floor: 10,000 chat/answer writes of the same pieces to the same client.
void BM_AnswerWriteAlone10kChunks(benchmark::State& state) {
  auto& w = World();
  auto ctx = core::transport::WithClient(base::Background(), w.client);
  for (auto _ : state) {
    for (int i = 0; i < kAnswerChunks; ++i) {
      definition::ChatAnswer a;
      a.requestId = "floor";
      a.sessionId = "bench-s";
      a.text = ChunkText(i);
      a.extra = {{"sessionType", "chat"}, {"intentionType", ""}, {"mode", "chat"}};
      (void)core::transport::SendRequestWithTimeout(ctx, "chat/answer", definition::Json(a).dump(), nullptr,
                                                    std::chrono::seconds(3));
    }
  }
  state.SetItemsProcessed(state.iterations() * kAnswerChunks);
}
BENCHMARK(BM_AnswerWriteAlone10kChunks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::chat
