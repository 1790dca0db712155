// The heartbeat of the real kemor program against the loopback remote service: the heartbeat sent right
// after start carries the editor versions, and an "ab_feature" answer reaches a connected editor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "core/transport/peer.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::bootstrap::modules {
namespace {

using namespace std::chrono_literals;
using core::transport::testing::Peer;
using nlohmann::json;
namespace fs = std::filesystem;

// Holds the heartbeat's answer until the test lets it go.
struct HeldAnswer {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 20s, [&] { return released; });
  }
};

class HeartbeatE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(remote_.Started());
    remote_.Service().server().Route("POST", "/algo/api/v1/heartbeat", [this](const testing::RecordedRequest&) {
      held_.Wait();
      testing::HttpReply r;
      r.body = json{{"version", 1},
                    {"tasks", json::array({json{{"name", "ab_feature"}, {"vscode.inline.mode", "fast"}, {"common.chat.on", "1"}}})}}
                   .dump();
      return r;
    });
    auto p = testing::StartEngine(work_);
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
  }
  void TearDown() override {
    held_.Release();
    if (engine_) engine_->Kill();
  }
  std::unique_ptr<Peer> Connect() {
    std::ifstream in(work_ / ".info.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto p = Peer::Dial(json::parse(ss.str())["ipcServerPath"].get<std::string>());
    EXPECT_TRUE(p.has_value());
    return std::unique_ptr<Peer>(p.value_or(nullptr));
  }

  HeldAnswer held_;
  testing::LoopbackEngineEnv remote_;
  testing::TempDir tmp_{"khb"};
  fs::path work_ = tmp_.Path() / "w";
  std::unique_ptr<base::Process> engine_;
};

TEST_F(HeartbeatE2E, FlagSetReachesTheEditor) {
  auto peer = Connect();
  ASSERT_TRUE(peer);
  peer->Send(json{{"jsonrpc", "2.0"},
                  {"id", 1},
                  {"method", "initialize"},
                  {"params",
                   {{"processId", 1},
                    {"workspaceFolders", json::array({json{{"uri", "file://" + tmp_.Path().string()}, {"name", "w"}}})},
                    {"ideSeries", "vscode"},
                    {"idePlatform", "Visual Studio Code"},
                    {"ideVersion", "1.90.0"},
                    {"pluginVersion", "2.1.0"}}}});
  std::optional<json> initialized;
  for (int i = 0; i < 20 && !initialized; ++i) {
    auto m = peer->Recv(5s);
    ASSERT_TRUE(m.has_value());
    if (m->contains("id") && (*m)["id"] == 1) initialized = m;
  }
  ASSERT_TRUE(initialized);
  held_.Release();

  std::optional<json> published;
  for (int i = 0; i < 20 && !published; ++i) {
    auto m = peer->Recv(5s);
    ASSERT_TRUE(m.has_value()) << "no textDocument/publishExperimental";
    if (m->value("method", "") == "textDocument/publishExperimental") published = m;
  }
  EXPECT_EQ((*published)["params"]["features"]["inline.mode"], "fast");
  EXPECT_EQ((*published)["params"]["features"]["chat.on"], "1");

  auto beats = remote_.Service().server().RequestsTo("/algo/api/v1/heartbeat");
  ASSERT_FALSE(beats.empty());
  auto record = json::parse(remote_.Service().DecodedBody(beats[0]));
  EXPECT_EQ(record["event_type"], "zarn_heartbeat");
  EXPECT_TRUE(record["event_data"].contains("host_system"));
  EXPECT_TRUE(record["event_data"].contains("ide_types"));
}

}  // namespace
}  // namespace kemor::bootstrap::modules
