// context/compact "query" round trips over the engine's unix socket, beside `ping` on the same link (its
// floor: the same framing, dispatch and middlewares without the chat database and chat context). The
// engine is <build>/bin/kemor found from this program's own place (<build>/bench), or KEMOR_BIN; the
// remote service is the loopback stand-in of the tests.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent-graph/definition/message.h"
#include "base/clock.h"
#include "base/process.h"
#include "core/transport/peer.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/cached_login.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;
using kemor::core::transport::testing::Peer;
using nlohmann::json;
namespace fs = std::filesystem;
namespace db = kemor::storage::database;
namespace ag = kemor::agent_graph::definition;

// One engine for the whole run, with a stored turn whose answer carries token figures.
class CompactEngine {
 public:
  CompactEngine() {
    if (std::getenv("KEMOR_BIN") == nullptr) {
      std::error_code ec;
      fs::path self = fs::read_symlink("/proc/self/exe", ec);
      if (!ec) ::setenv("KEMOR_BIN", (self.parent_path().parent_path() / "bin" / "kemor").c_str(), 1);
    }
    if (!fs::exists(std::getenv("KEMOR_BIN"))) Die("the engine binary is missing (build the kemor target, or set KEMOR_BIN)");
    Seed();
    if (!kemor::testing::WriteCachedLogin(work_)) Die("cannot write the cached login");
    auto p = kemor::testing::StartEngine(work_, kemor::testing::EngineLaunch{
                                                    .extraEnv = {"KEMOR_HOME=" + work_.string(), "HOME=" + user_.string()},
                                                    .limit = std::chrono::seconds(3600)});
    if (!p) Die(p.error().String());
    engine_ = std::move(*p);
    std::ifstream in(work_ / ".info.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto peer = Peer::Dial(json::parse(ss.str())["ipcServerPath"].get<std::string>());
    if (!peer) Die("cannot connect");
    peer_.reset(*peer);
    json init{{"processId", 1},
              {"workspaceFolders", json::array({json{{"uri", "file://" + project_.string()}, {"name", "p"}}})},
              {"ideSeries", "vscode"},
              {"idePlatform", "VS Code"},
              {"ideVersion", "1.90"},
              {"pluginVersion", "0.1"}};
    if (!Call("initialize", init)) Die("initialize was not answered");
  }
  ~CompactEngine() {
    if (engine_) engine_->Kill();
  }

  // One request and its reply; notifications in between are passed over.
  std::optional<json> Call(const std::string& method, const json& params) {
    const int id = ++next_;
    peer_->Send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    for (;;) {
      auto m = peer_->Recv(10s);
      if (!m) return std::nullopt;
      if (m->contains("id") && (*m)["id"] == id && !m->contains("method")) return m;
    }
  }

 private:
  [[noreturn]] static void Die(const std::string& why) {
    std::fprintf(stderr, "kemor_api_bench: %s\n", why.c_str());
    std::exit(2);
  }
  void Seed() {
    fs::create_directories(project_);
    fs::create_directories(work_ / "cache" / "db");
    if (!db::InitDatabaseWithPath((work_ / "cache" / "db" / "local.db").string())) Die("cannot open the chat database");
    const int64_t at = kemor::base::UnixMillis(kemor::base::Now()) - 60000;
    db::ChatRecord r;
    r.sessionId = "s";
    r.requestId = "r";
    r.intentionType = "common_agent";
    r.mode = "agent";
    r.gmtCreate = at;
    (void)db::ChatRecordTemplate()->InsertChat(r);
    for (int i = 0; i < 2; ++i) {
      ag::Message m;
      m.Role = i == 0 ? "user" : "assistant";
      m.Content = i == 0 ? "what does main do?" : "it prints";
      db::ChatMessage row;
      row.id = "m" + std::to_string(i);
      row.sessionId = "s";
      row.requestId = "r";
      row.role = m.Role;
      row.content = ag::Json(m).dump();
      row.tokenInfo = i == 1 ? R"({"prompt_tokens":1200,"completion_tokens":300})" : "";
      row.gmtCreate = at + i;
      (void)db::ChatMessageTemplate()->InsertChatMessage(true, row);
    }
    db::Close();
  }

  kemor::testing::LoopbackEngineEnv remote_;
  kemor::testing::TempDir tmp_{"kcompactbench"};
  fs::path work_ = tmp_.Path() / "w";
  fs::path user_ = tmp_.Path() / "user";
  fs::path project_ = tmp_.Path() / "project";
  std::unique_ptr<kemor::base::Process> engine_;
  std::unique_ptr<Peer> peer_;
  int next_ = 0;
};

CompactEngine& Engine() {
  static CompactEngine e;
  return e;
}

void BM_PingRoundTrip(benchmark::State& state) {
  auto& e = Engine();
  for (auto _ : state) {
    auto r = e.Call("ping", json::object());
    if (!r) state.SkipWithError("ping not answered");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime();

void BM_ContextCompactQueryRoundTrip(benchmark::State& state) {
  auto& e = Engine();
  const json params{{"sessionId", "s"},
                    {"requestId", "r"},
                    {"operation", "query"},
                    {"mode", "agent"},
                    {"ChatParams", {{"chatTask", "FREE_INPUT"}}}};
  for (auto _ : state) {
    auto r = e.Call("context/compact", params);
    if (!r || (*r)["result"].value("usedTokens", 0) != 1500) state.SkipWithError("query not answered with 1500 tokens");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ContextCompactQueryRoundTrip)->UseRealTime();

}  // namespace
