// The agent protocol link beside its floors:
// - a request round trip to the scripted agent over its pipes (session/prompt), median and p99, beside the
//   same exchange written and read as raw lines on the child's pipes;
// - notifications per second through the connection's worker, beside decoding the same update alone;
// - one acp.log entry, beside writing the same line to the same file.
// Run from the build folder (or set KEMOR_SOURCE_DIR) so that tests/support/acp_scripted_agent.js is found.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <condition_variable>
#include <vector>

#include "acp-sdk/acp_fixture.h"
#include "acp-sdk/connection/connection.h"
#include "acp-sdk/connection/jsonl_logger.h"
#include "acp-sdk/memory_pipe.h"
#include "acp-sdk/server/server.h"
#include "base/process.h"
#include "support/test_util.h"

namespace kemor::acp_sdk {
namespace {

using Json = nlohmann::ordered_json;

void Percentiles(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

api::PromptRequest Prompt() {
  api::PromptRequest p;
  p.SessionId = "scripted-1";
  auto t = std::make_shared<api::TextContent>();
  t->Type = "text";
  t->Text = "hello";
  p.Prompt.push_back(api::ContentBlock{t});
  return p;
}

void BM_PromptRoundTrip(benchmark::State& state) {
  auto client = std::make_shared<testing::RecordingClient>();
  kemor::testing::TempDir tmp("acpbench");
  server::AcpServer srv({server::WithCommand({"node", {testing::ScriptedAgentScript()}, {}}), server::WithClient(client),
                         server::WithLogger(common::logging::NewLogger({})), server::WithAcpLogDir(tmp.File("logs"))});
  if (!srv.Connect()) {
    state.SkipWithError("cannot start the scripted agent");
    return;
  }
  auto req = Prompt();
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = srv.Prompt(base::Background(), req);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().String().c_str());
  }
  Percentiles(state, std::move(micros));
  (void)srv.Close();
}
BENCHMARK(BM_PromptRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

// Floor: the same request and answer as raw lines on the child's pipes.
void BM_PromptRoundTripRawPipes(benchmark::State& state) {
  auto p = base::Process::Start(base::Background(), {.argv = {"node", testing::ScriptedAgentScript()}});
  if (!p) {
    state.SkipWithError("cannot start the scripted agent");
    return;
  }
  std::string line =
      R"({"jsonrpc":"2.0","method":"session/prompt","params":{"sessionId":"scripted-1","prompt":[{"text":"hello","type":"text"}]},"id":1})"
      "\n";
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    (void)(*p)->Write(line);
    auto answer = (*p)->ReadLine(base::Background());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(answer);
  }
  Percentiles(state, std::move(micros));
  (*p)->CloseStdin();
  (void)(*p)->Wait(base::Background());
}
BENCHMARK(BM_PromptRoundTripRawPipes)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

// Counts updates and wakes the benchmark when a batch is in.
class CountingClient : public testing::RecordingClient {
 public:
  base::Status Update(const base::Context&, const api::SessionUpdateRequest& req) override {
    benchmark::DoNotOptimize(req);
    std::lock_guard lock(mu_);
    if (++count_ == want_) cv_.notify_all();
    return base::Ok();
  }
  void Expect(int64_t n) {
    std::lock_guard lock(mu_);
    count_ = 0;
    want_ = n;
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ >= want_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
  int64_t want_ = 0;
};

std::string UpdateLine() {
  return R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"a streamed bit of the answer"}}}})"
         "\n";
}

void BM_NotificationsThroughWorker(benchmark::State& state) {
  constexpr int kBatch = 1000;
  testing::MemoryPipe toClient;
  testing::MemoryPipe toAgent;
  auto client = std::make_shared<CountingClient>();
  auto conn = connection::NewClientSideConnection(base::Background(), client, toClient.ReadEnd(), toAgent.WriteEnd(),
                                                  {connection::WithLogger(common::logging::NewLogger({}))});
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += UpdateLine();
  auto writer = toClient.WriteEnd();
  for (auto _ : state) {
    client->Expect(kBatch);
    (void)writer->Write(batch);
    client->Wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  (void)conn->Close();
}
BENCHMARK(BM_NotificationsThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: decoding the same updates without the link.
void BM_NotificationsDecodeOnly(benchmark::State& state) {
  constexpr int kBatch = 1000;
  std::string line = UpdateLine();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      Json j = Json::parse(line);
      auto req = api::Unmarshal<api::SessionUpdateRequest>(j["params"].dump());
      benchmark::DoNotOptimize(req);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_NotificationsDecodeOnly)->Unit(benchmark::kMillisecond);

void BM_AcpLogEntry(benchmark::State& state) {
  kemor::testing::TempDir tmp("acpbench");
  auto rec = connection::AcpJsonlLogger::New(tmp.File("acp.log"));
  Json params = Json::parse(R"({"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"a streamed bit of the answer"}}})");
  for (auto _ : state) (*rec)->LogNotification("session/update", "s", params);
}
BENCHMARK(BM_AcpLogEntry);

// Floor: the same line written to the same kind of file.
void BM_AcpLogEntryRawWrite(benchmark::State& state) {
  kemor::testing::TempDir tmp("acpbench");
  int fd = ::open(tmp.File("raw.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string line =
      R"({"timestamp":"2026-12-17T11:00:00.123456789+00:00","direction":"notification","method":"session/update","sessionId":"s","request":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"a streamed bit of the answer"}}},"isNotify":true})"
      "\n";
  int64_t n = 0;
  for (auto _ : state) {
    if (++n % 5000 == 0) {
      (void)::ftruncate(fd, 0);
      (void)::lseek(fd, 0, SEEK_SET);
    }
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  }
  ::close(fd);
}
BENCHMARK(BM_AcpLogEntryRawWrite);

}  // namespace
}  // namespace kemor::acp_sdk
