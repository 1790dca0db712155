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

// Accepts every reply and keeps nothing.
class NullServer : public tr::CommServer {
 public:
  Status Reply(const kemor::base::Context&, const tr::WireRequest&, const tr::RawMessage& r,
               const std::optional<tr::Error>&) override {
    benchmark::DoNotOptimize(r);
    return Ok();
  }
  void BroadcastClient(const kemor::base::Context&, const std::string&, const tr::RawMessage&) override {}
  void BroadcastWithNotify(const kemor::base::Context&, const std::string&, const tr::RawMessage&) override {}
  void Forward(const tr::ClientMessage&) override {}
  std::vector<tr::ClientPtr> GetClientList() override { return {}; }
  kemor::base::Result<kemor::definition::IdeConfig> GetIdeInfo(const tr::ClientPtr&) override {
    return kemor::base::Fail("none");
  }
  Status NotifyClient(const kemor::base::Context&, const std::string&, const tr::RawMessage&) override { return Ok(); }
  Status NotifyToClient(const kemor::base::Context&, const tr::ClientPtr&, const std::string&,
                        const tr::RawMessage&) override {
    return Ok();
  }
  void Register(const tr::ClientPtr&) override {}
  void RemoveClients(const std::vector<tr::ClientPtr>&) override {}
  Status RequestClient(const kemor::base::Context&, const std::string&, const tr::RawMessage&, std::string*,
                       kemor::base::Duration) override {
    return Ok();
  }
  Status RequestToWsClientWithTimeout(const kemor::base::Context&, const tr::ClientPtr&, const std::string&,
                                      const tr::RawMessage&, std::string*, kemor::base::Duration) override {
    return Ok();
  }
  void Run(const std::shared_ptr<tr::IdleTimer>&) override {}
  void Unregister(const tr::ClientPtr&) override {}
};

std::shared_ptr<rpc::ZarnServer> Setup() {
  static auto server = [] {
    kemor::core::api::Initialize();
    tr::SetWsInst(std::make_shared<NullServer>());
    return rpc::NewZarnServer(rpc::InitializeProcessors(""), false);
  }();
  return server;
}

void BM_PingThroughRegistry(benchmark::State& state) {
  auto server = Setup();
  auto ctx = tr::WithClient(kemor::base::Background(), tr::NewIPCClient());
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
    auto client = tr::NewIPCClient();
    benchmark::DoNotOptimize(server->Deliver(tr::WithClient(kemor::base::Background(), client), req));
    state.PauseTiming();
    server->UnregisterClient(client);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Initialize)->Arg(1)->Arg(10);

}  // namespace
