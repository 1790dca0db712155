// One synchronous editor tool call (`tool/invoke` sent by the engine, answered by the editor) over the unix
// socket, beside the floor: a request from the editor answered by the engine over the same socket.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/transport/ipc/ipc_server.h"
#include "core/transport/rpc_conn.h"
#include "ide/common/invoke_tool.h"
#include "support/jsonrpc_test_client.h"

namespace kemor::ide::common {
namespace {

namespace tr = ::kemor::core::transport;

class PingOnly : public tr::Handler {
 public:
  base::Status Deliver(const base::Context& ctx, tr::WireRequest request) override {
    if (!request.Id) return base::Ok();
    return tr::ReplyToClient(ctx, request, std::string(R"({"success":true})"), std::nullopt);
  }
  base::Result<definition::IdeConfig> GetIdeInfo(const tr::ClientPtr&) override { return base::Failf("none"); }
  void UnregisterClient(const tr::ClientPtr&) override {}
};

struct Link {
  std::shared_ptr<PingOnly> handler = std::make_shared<PingOnly>();
  std::shared_ptr<tr::ipc::IPCServer> ipc;
  kemor::testing::JsonRpcTestClient editor;
  tr::ClientPtr client;
  std::string path;

  Link() {
    path = (std::filesystem::temp_directory_path() / fmt::format("kemor-bench-invoke-{}.sock", ::getpid())).string();
    ipc = std::make_shared<tr::ipc::IPCServer>(handler, tr::ipc::IPCServerConfig{path, 0600});
    ipc->Start();
    while (!ipc->Listening()) std::this_thread::yield();
    editor.Handle("tool/invoke", [](const nlohmann::json& p) -> std::expected<nlohmann::json, kemor::testing::RpcError> {
      return nlohmann::json{{"toolCallId", p["toolCallId"]}, {"success", true}, {"result", {{"content", "package main\n"}}}};
    });
    (void)editor.ConnectUnix(path);
    while (ipc->GetClientList().empty()) std::this_thread::yield();
    client = ipc->GetClientList()[0];
  }
  ~Link() {
    editor.Close();
    ipc->Stop();
  }
};

Link& TheLink() {
  static auto* link = new Link();
  return *link;
}

void BM_InvokeToolRoundTrip(benchmark::State& state) {
  auto& link = TheLink();
  auto ctx = tr::WithClient(base::Background(), link.client);
  ToolInvokeRequest req;
  req.sessionId = "s";
  req.requestId = "r";
  req.toolCallId = "tc";
  req.name = "read_file";
  req.parameters["file_path"] = "/w/main.go";
  for (auto _ : state) {
    auto r = InvokeTool(ctx, req, 0);
    if (!r) state.SkipWithError(r.error().String().c_str());
  }
}
BENCHMARK(BM_InvokeToolRoundTrip)->Unit(benchmark::kMicrosecond);

// Floor: the editor's own request answered by the engine, over the same connection.
void BM_InvokeToolRoundTripFloor(benchmark::State& state) {
  auto& link = TheLink();
  for (auto _ : state) {
    auto r = link.editor.Call("ping");
    if (!r) state.SkipWithError(r.error().String().c_str());
  }
}
BENCHMARK(BM_InvokeToolRoundTripFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kemor::ide::common
