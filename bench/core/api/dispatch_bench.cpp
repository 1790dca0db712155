// The dispatch core in process: `ping` through the registry, the handler context, the logging and
// time-limit middlewares and the typed wrapper; `initialize` with 1 and 10 folders on a new client.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/api/api.h"
#include "core/transport/handler/rpc/rpc.h"

namespace {

namespace tr = kemor::core::transport;
namespace rpc = kemor::core::transport::handler::rpc;
using kemor::base::Ok;
using kemor::base::Status;

// A connection that accepts every answer and keeps nothing.
class NullPeer : public tr::Peer {
 public:
  Status Notify(const kemor::base::Context&, const std::string&, const tr::RawMessage&) override { return Ok(); }
  Status Request(const kemor::base::Context&, const std::string&, const tr::RawMessage&, std::string*,
                 kemor::base::Duration) override {
    return Ok();
  }
  Status Reply(const kemor::base::Context&, const tr::WireRequest&, const tr::RawMessage& r,
               const std::optional<tr::Error>&) override {
    benchmark::DoNotOptimize(r);
    return Ok();
  }
};

tr::ClientPtr NewNullClient() {
  static auto peer = std::make_shared<NullPeer>();
  auto c = tr::NewIPCClient();
  c->Bind(peer);
  return c;
}

std::shared_ptr<rpc::ZarnServer> Setup() {
  static auto server = [] {
    kemor::core::api::Initialize();
    return rpc::NewZarnServer(rpc::InitializeProcessors(""), false);
  }();
  return server;
}

void BM_PingThroughRegistry(benchmark::State& state) {
  auto server = Setup();
  auto ctx = tr::WithClient(kemor::base::Background(), NewNullClient());
  tr::WireRequest req{"ping", std::string("{}"), std::nullopt, tr::ID{"", 1}};
  for (auto _ : state) benchmark::DoNotOptimize(server->Deliver(ctx, req));
}
BENCHMARK(BM_PingThroughRegistry);

void BM_Initialize(benchmark::State& state) {
  auto server = Setup();
  nlohmann::json folders = nlohmann::json::array();
  for (int i = 0; i < state.range(0); ++i) {
    folders.push_back({{"uri", "file:///tmp/kemor-bench-ws-" + std::to_string(i)}, {"name", "w"}});
  }
  const std::string params =
      nlohmann::json{{"workspaceFolders", folders}, {"ideSeries", "vscode"}, {"idePlatform", "VS Code"}}.dump();
  tr::WireRequest req{"initialize", params, std::nullopt, tr::ID{"", 1}};
  for (auto _ : state) {
    auto client = NewNullClient();
    benchmark::DoNotOptimize(server->Deliver(tr::WithClient(kemor::base::Background(), client), req));
    state.PauseTiming();
    server->UnregisterClient(client);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Initialize)->Arg(1)->Arg(10);

}  // namespace
