// One coding-agent turn through the real graph, nodes and processor: the turn's initialisation (history and
// prompt assembly), a model answer with five parallel list_dir calls, the tool turn, a final answer, the check and finish nodes and the chat finish, against
// the loopback model service answering at once. Beside it, its floor: the same two model calls made
// directly and the same five list_dir calls run in parallel. The engine's own time per turn is the
// difference of the two medians (and p95s). Run with KEMOR_RES_DIR=<build>/bin/res.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent-graph/tool/invokable.h"
#include "agent-manager/executor/executor.h"
#include "auth/user_info.h"
#include "chat/agents/coder/coder_graph.h"
#include "chat/agents/coder/coder_processor.h"
#include "chat/agents/coder/node/graph_nodes.h"
#include "chat/agents/coder/node/coder_executor.h"
#include "chat/agents/coder/node/llm_node.h"
#include "chat/agents/support/model_turn.h"
#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/coder/coder_fixture.h"
#include "chat/service/session_service.h"
#include "common/remoting/provider/provider.h"
#include "config/client_cache.h"
#include "config/env_config.h"
#include "definition/records.h"
#include "prompt/engine.h"
#include "remoting/clients.h"
#include "remoting/message_encoding.h"
#include "remoting/remote_fixture.h"
#include "remoting/settings.h"
#include "storage/database/database.h"
#include "support/fake_remote_service.h"
#include "support/test_util.h"

namespace kemor::chat::agents::coder {
namespace {

using nlohmann::json;
namespace ag = ::kemor::agent_graph::definition;
namespace graph = ::kemor::agent_graph::graph;
namespace ex = ::kemor::agent_manager::executor;
using Clock = std::chrono::steady_clock;
constexpr int kCalls = 5;

std::string Chunk(const json& delta, const json& finish = nullptr) {
  json c{{"id", "resp_bench"}, {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
  return kemor::testing::FakeRemoteService::Envelope(c.dump());
}

kemor::testing::SseScript Script(std::vector<std::string> chunks) {
  kemor::testing::SseScript s;
  for (auto& c : chunks) s.Data(c);
  s.Data(kemor::testing::FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
  return s;
}

kemor::testing::SseScript FiveListDirs() {
  json calls = json::array();
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back({{"index", i},
                     {"id", "c" + std::to_string(i)},
                     {"type", "function"},
                     {"function", {{"name", "list_dir"}, {"arguments", json{{"path", "d" + std::to_string(i)}}.dump()}}}});
  }
  return Script({Chunk({{"content", ""}, {"tool_calls", calls}}), Chunk(json::object(), "tool_calls")});
}

kemor::testing::SseScript Done() { return Script({Chunk({{"content", "Done."}}), Chunk(json::object(), "stop")}); }

// The loopback model service, a chat database and a workspace of five folders, made once.
struct TurnWorld {
  TurnWorld() {
    kemor::testing::FakeRemoteService::Options o;
    o.app_code = "tcod";
    o.app_salt = "TESTSALT0123456789abcdefghijklmn";
    o.encode = [](std::string_view b) { return remoting::EncodeMessage(b); };
    o.decode = [](std::string_view t) { return remoting::DecodeMessage(t).value_or(""); };
    fake = std::make_unique<kemor::testing::FakeRemoteService>(o);
    (void)fake->Start();
    json env = {{"remote_config", {{"login_url", "https://login.example.test/x"}, {"big_model_endpoint", fake->Endpoint()},
                                   {"message_encode", "1"}}},
                {"remoting_config", {{"app_code", "tcod"}, {"app_salt", "TESTSALT0123456789abcdefghijklmn"}}}};
    std::ofstream(tmp.Path() / "env.json") << env.dump();
    ::setenv("HOME", (tmp.Path() / "home").c_str(), 1);
    config::ResetEnvConfigState();
    config::loadEnvConfigFrom((tmp.Path() / "env.json").string());
    config::ConfigureRemoteConfig();
    (void)remoting::LoadSettingsFrom((tmp.Path() / "env.json").string());
    config::SetPersistentCache(std::make_shared<config::PersistentCacheManager>((tmp.Path() / "cache.json").string()));
    ::kemor::common::remoting::provider::SetAuthProvider(std::make_shared<remoting::testing::TestAuthProvider>());
    remoting::ResetClientManagerForTest();
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});
    std::filesystem::create_directories(tmp.Path() / "db");
    (void)storage::database::InitDatabaseWithPath((tmp.Path() / "db" / "local.db").string());
    service::InitSessionService();
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "u1";
    auth::SetCachedUserInfo(u);
    root = std::filesystem::canonical(tmp.Path()).string() + "/ws";
    for (int i = 0; i < kCalls; ++i) {
      std::filesystem::create_directories(root + "/d" + std::to_string(i));
      for (int f = 0; f < 20; ++f) std::ofstream(root + "/d" + std::to_string(i) + "/f" + std::to_string(f) + ".c") << "x";
    }
    listDir = *tool::file::NewListDirTool({root, {}});
    (void)::kemor::prompt::InitializeRepo();
  }
  kemor::testing::TempDir tmp{"kcoderturn"};
  std::unique_ptr<kemor::testing::FakeRemoteService> fake;
  std::string root;
  std::shared_ptr<agent_graph::tool::InvokableTool> listDir;
};

TurnWorld& World() {
  static TurnWorld w;
  return w;
}

void Percentiles(benchmark::State& st, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  st.counters["median_ms"] = ms[ms.size() / 2];
  st.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_CoderTurnFiveListDirs(benchmark::State& st) {
  auto& w = World();
  auto cc = std::make_shared<testing::FakeCoderChatContext>();
  auto agentCtx = std::make_shared<common::AgentContext>();
  agentCtx->Tools.push_back(w.listDir);
  cc->AddValue(common::CtxKeyCoderAgentContext, agentCtx);
  definition::WorkspaceInfo ws;
  ws.WorkspaceFolders.push_back({"file://" + w.root, "ws"});
  cc->AddValue(definition::kContextKeyWorkspace, ws);
  const CoderNodes& nodes = node::DefaultCoderNodes();
  std::vector<double> ms;
  int64_t n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    w.fake->QueueModelStream(FiveListDirs());
    w.fake->QueueModelStream(Done());
    auto ask = testing::Ask("bench-s" + std::to_string(++n), "bench-r" + std::to_string(n));
    ask->questionText = "look at the five folders";
    ask->chatContext = {{"text", ask->questionText}};
    ask->stream = true;
    ask->closeTypewriter = true;
    auto config = std::make_shared<ex::GraphConfig>(ex::GraphConfig{kCoderGraphName, newCoderGraph(nodes),
                                                                     coderGraphOptions(),
                                                                     std::make_shared<CommonDevProcessorBuilder>()});
    auto exec = ex::SingleGraphExecutorBuilder(config).Build();
    std::map<std::string, std::any> inputs{{"key_chat_ask_params", ask}};
    st.ResumeTiming();
    const auto start = Clock::now();
    auto out = exec->RunSyncWithOutput(cc->Ctx(), inputs);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!out) st.SkipWithError("turn failed");
  }
  Percentiles(st, std::move(ms));
}
BENCHMARK(BM_CoderTurnFiveListDirs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// Floor: the same two model calls made directly, and the five list_dir calls in parallel threads.
void BM_Floor_TwoModelCallsAndFiveListDirs(benchmark::State& st) {
  auto& w = World();
  std::vector<double> ms;
  for (auto _ : st) {
    st.PauseTiming();
    w.fake->QueueModelStream(FiveListDirs());
    w.fake->QueueModelStream(Done());
    definition::AskParams ask;
    ask.requestId = "floor-r";
    ask.sessionId = "floor-s";
    ask.stream = true;
    ask.closeTypewriter = true;
    ask.mode = "agent";
    ask.sessionType = "assistant";
    ag::Message user;
    user.Role = "user";
    user.Content = "look at the five folders";
    auto tools = support::ConvertToModelToolParamWithFilter(base::Background(), {w.listDir}, true);
    st.ResumeTiming();
    const auto start = Clock::now();
    auto nothing = [](const base::Context&, const std::string&, std::string_view) { return base::Status(base::Ok()); };
    for (int turn = 0; turn < 2; ++turn) {
      auto req = support::BuildRemoteChatMessageParam(base::Background(), ask, {user}, tools, "agent");
      auto msg = support::SubscribeCommonAgentChat(base::Background(), ask, *req, nothing,
                                                   [](const base::Context&, const definition::ToolParseEvent&) {}, nullptr);
      if (!msg) st.SkipWithError("model call failed");
      if (turn == 0) {
        std::vector<std::thread> threads;
        for (int i = 0; i < kCalls; ++i) {
          threads.emplace_back([&w, i] {
            auto in = std::make_shared<agent_graph::tool::ToolInput>();
            in->Arguments = json{{"path", "d" + std::to_string(i)}}.dump();
            benchmark::DoNotOptimize(w.listDir->Invoke(base::Background(), in, {}));
          });
        }
        for (auto& t : threads) t.join();
      }
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  Percentiles(st, std::move(ms));
}
BENCHMARK(BM_Floor_TwoModelCallsAndFiveListDirs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace
}  // namespace kemor::chat::agents::coder
