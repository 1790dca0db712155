// One agent turn through the kemor program, from chat/ask to chat/finish, with a model that answers at
// once: five search_replace edits in one answer (path check, working-space versions, apply, disk write)
// beside its floor, the same turn with five read_file calls. Median and p95 over the repetitions.
// The engine is <build>/bin/kemor (found from this program's place, <build>/bench), or KEMOR_BIN.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/cached_login.h"
#include "support/fake_remote_service.h"
#include "support/jsonrpc_test_client.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;
using kemor::testing::FakeRemoteService;
using kemor::testing::AgentChunk;
using kemor::testing::AgentTextTurn;
using kemor::testing::AgentToolCallTurn;
using kemor::testing::AgentTurn;
using kemor::testing::JsonRpcTestClient;
using kemor::testing::SseScript;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kCalls = 5;

const std::string& EngineBinary() {
  static const std::string path = [] {
    if (const char* b = std::getenv("KEMOR_BIN")) return std::string(b);
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "bin" / "kemor").string();
  }();
  return path;
}

// One engine for the whole run, with its fake service, repository and editor.
class EditBenchEngine {
 public:
  EditBenchEngine() {
    fs::create_directories(repo_);
    for (int i = 0; i < kCalls; ++i) Reset(i);
    (void)std::system(("git -C " + repo_.string() + " init -q").c_str());
    ok_ = remote_.Started() && kemor::testing::WriteCachedLogin(work_).has_value();
    if (!ok_) return;
    remote_.Service().SetModelStreamForTask("agent_summary", AgentTextTurn("t"));
    setenv("KEMOR_BIN", EngineBinary().c_str(), 0);
    auto engine = kemor::testing::StartEngine(
        work_, kemor::testing::EngineLaunch{.extraEnv = {"KEMOR_HOME=" + work_.string(), "HOME=" + (tmp_.Path() / "home").string()}});
    if (!engine) {
      ok_ = false;
      return;
    }
    engine_ = std::move(*engine);
    client_.Handle("chat/finish", [this](const json& p) -> std::expected<json, kemor::testing::RpcError> {
      std::lock_guard lk(mu_);
      finished_.insert({p.value("requestId", ""), p.value("statusCode", 0)});
      cv_.notify_all();
      return json(nullptr);
    });
    client_.Handle("tool/invoke", [](const json& p) -> std::expected<json, kemor::testing::RpcError> {
      return json{{"success", true}, {"toolCallId", p.value("toolCallId", "")}, {"result", json{{"saved", true}}}};
    });
    for (const char* m : {"chat/answer", "tool/call/sync", "context/usage/sync", "session/title/update",
                          "workingSpaceFile/sync", "snapshot/sync", "agent/fileEdit"}) {
      client_.Handle(m, [](const json&) -> std::expected<json, kemor::testing::RpcError> { return json(nullptr); });
    }
    auto info = json::parse(kemor::testing::ReadFile(work_ / ".info.json"), nullptr, false);
    ok_ = info.is_object() && client_.ConnectUnix(info.value("ipcServerPath", ""), 5000ms).has_value() &&
          client_.Call("initialize", json{{"processId", 1},
                                          {"workspaceFolders", json::array({json{{"uri", "file://" + repo_.string()}, {"name", "repo"}}})},
                                          {"ideSeries", "vscode"}})
              .has_value();
  }
  ~EditBenchEngine() {
    client_.Close();
    if (engine_) engine_->Kill();
  }
  bool ok() const { return ok_; }

  void Reset(int i) { std::ofstream(File(i), std::ios::binary) << "def f" << i << "():\n    return " << i << "\n"; }
  fs::path File(int i) const { return repo_ / ("m" + std::to_string(i) + ".py"); }

  // Queues the answer with five calls and the closing text.
  void Queue(bool edits, int turn) {
    json calls = json::array();
    for (int i = 0; i < kCalls; ++i) {
      json args = edits ? json{{"file_path", File(i).string()},
                               {"replacements", json::array({json{{"original_text", "    return " + std::to_string(i)},
                                                                  {"new_text", "    return " + std::to_string(i + 100)},
                                                                  {"replace_all", false}}})}}
                        : json{{"file_path", File(i).string()}};
      calls.push_back({{"index", i}, {"id", "c" + std::to_string(turn) + "-" + std::to_string(i)}, {"type", "function"},
                       {"function", {{"name", edits ? "search_replace" : "read_file"}, {"arguments", args.dump()}}}});
    }
    remote_.Service().QueueModelStream(
        AgentTurn({AgentChunk({{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}), AgentChunk(json::object(), "tool_calls")}));
    remote_.Service().QueueModelStream(AgentTextTurn("Done."));
  }

  // chat/ask to chat/finish; false when the turn did not finish with 200.
  bool Turn(const std::string& requestId, const std::string& sessionId) {
    auto r = client_.CallResult("chat/ask", kemor::testing::FreeInputAsk(requestId, sessionId, "agent", "change"), 30000ms);
    if (!r) return false;
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 30s, [&] { return finished_.contains(requestId); })) return false;
    return finished_[requestId] == 200;
  }

 private:
  kemor::testing::TempDir tmp_{"kbench-edit"};
  fs::path work_ = tmp_.Path() / "w";
  fs::path repo_ = tmp_.Path() / "repo";
  kemor::testing::LoopbackEngineEnv remote_;
  std::unique_ptr<kemor::base::Process> engine_;
  JsonRpcTestClient client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> finished_;
  bool ok_ = false;
};

EditBenchEngine& EditEngine() {
  static EditBenchEngine e;
  return e;
}

void RunEditBenchTurns(benchmark::State& state, bool edits) {
  auto& e = EditEngine();
  if (!e.ok()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  static int turn = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) e.Reset(i);
    const int n = ++turn;
    e.Queue(edits, n);
    const std::string id = (edits ? "edit-" : "read-") + std::to_string(n);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = e.Turn(id, "bench-s" + std::to_string(n));
    const auto took = std::chrono::steady_clock::now() - start;
    if (!ok) {
      state.SkipWithError("the turn did not finish with 200");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
}

double EditTurnP95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s.empty() ? 0 : s[std::min(s.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(s.size())))];
}

void BM_AgentTurnFiveReadFileCalls(benchmark::State& state) { RunEditBenchTurns(state, false); }
void BM_AgentTurnFiveSearchReplaceEdits(benchmark::State& state) { RunEditBenchTurns(state, true); }

// Floor first: the same turn without edits.
BENCHMARK(BM_AgentTurnFiveReadFileCalls)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", EditTurnP95)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AgentTurnFiveSearchReplaceEdits)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", EditTurnP95)
    ->ReportAggregatesOnly(true);

}  // namespace
