// A tool turn's own costs: ExecuteTool's overhead per call over 50 no-op tools beside the same calls
// run in 50 plain tasks; a tool/call/sync push answered by an editor on the unix socket beside a bare
// engine-to-client request on the same link (median and p99 as counters); the client picture of 1,000
// semantic hits beside building the same JSON by hand.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "agent-graph/memory/memory.h"
#include "agent-graph/tool/invokable.h"
#include "base/task_pool.h"
#include "base/wait_group.h"
#include "chat/agents/support/client_result.h"
#include "chat/agents/support/tool_exec.h"
#include "chat/agents/support/tool_sync.h"
#include "codebase/tool_result.h"
#include "core/transport/comm_server.h"
#include "core/transport/handler/rpc/rpc.h"
#include "core/transport/ipc/ipc_server.h"
#include "support/jsonrpc_test_client.h"

namespace {

namespace kit = ::kemor::agent_graph::tool;
namespace kitdef = ::kemor::agent_graph::definition;
namespace support = ::kemor::chat::agents::support;
namespace tr = ::kemor::core::transport;
namespace rpc = ::kemor::core::transport::handler::rpc;
using kemor::base::Context;

class NoOpTool : public kit::InvokableTool {
 public:
  explicit NoOpTool(std::string name) : name_(std::move(name)) {}
  kemor::base::Result<std::shared_ptr<kit::ToolInfo>> Info(const Context&) const override {
    auto i = std::make_shared<kit::ToolInfo>();
    i->Name = name_;
    return i;
  }
  kit::InvokeResult Invoke(const Context&, const std::shared_ptr<kit::ToolInput>&,
                           const std::vector<kit::Option>&) const override {
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = "ok";
    return {o, std::nullopt};
  }

 private:
  std::string name_;
};

class BenchState : public support::BaseMemoryState {
 public:
  std::shared_ptr<kemor::agent_graph::graph::State> Clone() const override { return nullptr; }
  std::shared_ptr<kemor::agent_graph::graph::State> FromChainOutput(const std::map<std::string, std::any>&) const override {
    return nullptr;
  }
  std::map<std::string, std::any> ToChainInput() const override { return {}; }
  Context GetCtxForClient() const override { return {}; }
  std::shared_ptr<kemor::agent_graph::memory::ShortTermMemory> GetShortTermMemory() const override { return mem; }
  std::shared_ptr<kemor::agent_graph::memory::BaseShortTermMemory> mem =
      std::make_shared<kemor::agent_graph::memory::BaseShortTermMemory>(nullptr);
};

constexpr int kCalls = 50;

std::vector<std::shared_ptr<kit::BaseTool>> Tools() {
  std::vector<std::shared_ptr<kit::BaseTool>> tools;
  for (int i = 0; i < kCalls; ++i) tools.push_back(std::make_shared<NoOpTool>("noop_" + std::to_string(i)));
  return tools;
}

void BM_ExecuteTool50NoOp(benchmark::State& st) {
  auto tools = Tools();
  BenchState state;
  auto last = std::make_shared<kitdef::Message>();
  last->Role = "assistant";
  for (int i = 0; i < kCalls; ++i) {
    kitdef::ToolCall c;
    c.ID = "c" + std::to_string(i);
    c.Function.Name = "noop_" + std::to_string(i);
    c.Function.Arguments = "{}";
    last->ToolCalls.push_back(c);
  }
  state.mem->AddMessage(last);
  for (auto _ : st) {
    auto out = support::ExecuteTool(Context(), tools, state, support::DefaultAgentToolParamSupplier, nullptr);
    benchmark::DoNotOptimize(out);
  }
  st.counters["per_call"] = benchmark::Counter(static_cast<double>(st.iterations()) * kCalls,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExecuteTool50NoOp)->UseRealTime();

// Floor: the same 50 invocations in 50 pool tasks and a wait group.
void BM_Floor_50TasksInvoke(benchmark::State& st) {
  auto tools = Tools();
  auto input = std::make_shared<kit::ToolInput>();
  input->Arguments = "{}";
  for (auto _ : st) {
    kemor::base::WaitGroup wg;
    std::vector<kit::InvokeResult> out(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      wg.Add(1);
      kemor::base::Go([&, i] {
        out[i] = std::static_pointer_cast<kit::InvokableTool>(tools[i])->Invoke(Context(), input);
        wg.Done();
      });
    }
    wg.Wait();
    benchmark::DoNotOptimize(out);
  }
  st.counters["per_call"] = benchmark::Counter(static_cast<double>(st.iterations()) * kCalls,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Floor_50TasksInvoke)->UseRealTime();

// The engine's socket with one editor connected that answers every request at once.
struct Link {
  std::shared_ptr<rpc::ZarnServer> server = rpc::NewZarnServer(rpc::InitializeProcessors(""), false);
  std::shared_ptr<tr::ipc::IPCServer> ipc;
  kemor::testing::JsonRpcTestClient editor;
  Context ctx;
  Link() {
    const auto path = (std::filesystem::temp_directory_path() / fmt::format("kemor-tt-{}.sock", ::getpid())).string();
    ipc = std::make_shared<tr::ipc::IPCServer>(server, tr::ipc::IPCServerConfig{path, 0600});
    ipc->Start();
    while (!ipc->Listening()) std::this_thread::yield();
    for (const char* m : {"tool/call/sync", "ping"}) {
      editor.Handle(m, [](const kemor::testing::Json&) -> std::expected<kemor::testing::Json, kemor::testing::RpcError> {
        return kemor::testing::Json::object();
      });
    }
    (void)editor.ConnectUnix(path);
    while (ipc->GetClientList().empty()) std::this_thread::yield();
    ctx = tr::WithClient(Context(), ipc->GetClientList()[0]);
  }
};

Link& TheLink() {
  static auto* link = new Link();
  return *link;
}

template <class F>
void Latencies(benchmark::State& st, F&& once) {
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    once();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  st.counters["p50_us"] = us[us.size() / 2];
  st.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_ToolCallSyncRoundTrip(benchmark::State& st) {
  auto& link = TheLink();
  kemor::chat::agents::coder::common::ToolCallSyncRequest r;
  r.SessionId = "s";
  r.RequestId = "r";
  r.ToolCallId = "call-1";
  r.ToolCallStatus = "RUNNING";
  r.ToolCallName = "read_file";
  r.Parameters["file_path"] = "/w/a.go";
  Latencies(st, [&] { support::syncToolInfoToClient(link.ctx, r); });
}
BENCHMARK(BM_ToolCallSyncRoundTrip)->UseRealTime();

// Floor: a bare engine-to-client request with an empty object on the same link.
void BM_Floor_RequestRoundTrip(benchmark::State& st) {
  auto& link = TheLink();
  Latencies(st, [&] { (void)tr::SendRequestWithTimeout(link.ctx, "ping", "{}", nullptr, std::chrono::seconds(10)); });
}
BENCHMARK(BM_Floor_RequestRoundTrip)->UseRealTime();

std::shared_ptr<kemor::codebase::SemanticSearchResult> Hits() {
  auto s = std::make_shared<kemor::codebase::SemanticSearchResult>();
  for (uint32_t i = 0; i < 1000; ++i) {
    s->Documents.push_back({"/w/src/file" + std::to_string(i) + ".go", "file" + std::to_string(i) + ".go", i, i + 9,
                            i % 2 ? "code" : "symbol", "", "", "", ""});
  }
  return s;
}

void BM_ConvertResultForClient1000Hits(benchmark::State& st) {
  auto r = std::make_shared<kemor::codebase::CodebaseToolResult>();
  r->Type = kemor::codebase::kResultTypeSemanticSearch;
  r->Result = Hits();
  const std::any raw = r;
  for (auto _ : st) {
    auto out = support::ConvertResultForClient(Context(), "search_codebase", raw);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ConvertResultForClient1000Hits);

// Floor: the same JSON array built directly with the JSON library.
void BM_Floor_Json1000Hits(benchmark::State& st) {
  auto hits = Hits();
  for (auto _ : st) {
    kemor::definition::Json out = kemor::definition::Json::array();
    for (const auto& c : hits->Documents) {
      out.push_back({{"fileName", c.FileName}, {"path", c.FilePath}, {"startLine", c.StartLine + 1},
                     {"endLine", c.EndLine + 1}, {"type", c.Type == "symbol" ? "code" : c.Type}});
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Floor_Json1000Hits);

}  // namespace
