// The system methods through the real kemor program and its socket. Disabled until the communication
// servers module builds the dispatch core of core/transport/handler/rpc (run with --gtest_also_run_disabled_tests
// against a binary that does).
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "core/transport/peer.h"
#include "kemor_version.h"

namespace kemor::core::api::system {
namespace {

using namespace std::chrono_literals;
using core::transport::testing::Peer;
using nlohmann::json;
namespace fs = std::filesystem;

class SystemE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() /
            ("ksys-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work_);
    base::ProcessOptions opts;
    opts.argv = {fs::absolute("bin/kemor").string(), "start", "--workDir", work_.string()};
    opts.timeout = 60s;
    auto p = base::Process::Start(base::Background(), opts);
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(work_ / ".info.json") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(fs::exists(work_ / ".info.json"));
  }
  void TearDown() override {
    if (engine_) engine_->Kill();
    fs::remove_all(work_);
  }
  std::unique_ptr<Peer> Connect() {
    std::ifstream in(work_ / ".info.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto p = Peer::Dial(json::parse(ss.str())["ipcServerPath"].get<std::string>());
    EXPECT_TRUE(p.has_value());
    return std::unique_ptr<Peer>(p.value_or(nullptr));
  }
  static json Req(int id, const std::string& method, json params = nullptr) {
    json j{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) j["params"] = params;
    return j;
  }
  json Initialize(const fs::path& folder) {
    return json{{"processId", 1},
                {"workspaceFolders", json::array({json{{"uri", "file://" + folder.string()}, {"name", "w"}}})},
                {"ideSeries", "vscode"},
                {"idePlatform", "VS Code"},
                {"ideVersion", "1.90"},
                {"pluginVersion", "0.1"}};
  }

  fs::path work_;
  std::unique_ptr<base::Process> engine_;
};

TEST_F(SystemE2E, DISABLED_ErrorsNotificationsAndPing) {
  auto peer = Connect();
  peer->Send(json{{"jsonrpc", "2.0"}, {"method", "no/such"}});  // notifications never get a reply
  peer->Send(json{{"jsonrpc", "2.0"}, {"method", "ping"}});
  peer->Send(Req(1, "no/such"));
  auto r = peer->Recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["id"], 1);
  EXPECT_EQ((*r)["error"]["code"], -32601);
  EXPECT_EQ((*r)["error"]["message"], "method not found: no/such");
  peer->Send(Req(2, "ping", "not an object"));
  r = peer->Recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["id"], 2);
  EXPECT_EQ((*r)["error"]["code"], -32602);
  peer->Send(Req(3, "ping", json{{"anything", 1}}));
  r = peer->Recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["result"], (json{{"success", true}}));
  peer->Send(Req(4, "system/reportDiagnosisLog", json{{"feedback", ""}}));
  r = peer->Recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["result"]["errorCode"], "param_error");
  EXPECT_EQ((*r)["result"]["result"]["feedbackId"], "");
  EXPECT_FALSE(peer->Recv(100ms).has_value());
}

TEST_F(SystemE2E, DISABLED_InitializeOncePerConnection) {
  auto peer = Connect();
  peer->Send(Req(1, "initialize", Initialize(work_)));
  auto r = peer->Recv(10s);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->contains("result")) << r->dump();
  const json& res = (*r)["result"];
  EXPECT_EQ(res["serverInfo"], (json{{"name", "kemor"}, {"version", KEMOR_VERSION}}));
  EXPECT_EQ(res["capabilities"]["textDocumentSync"], (json{{"openClose", true}, {"change", 2}}));
  EXPECT_EQ(res["capabilities"]["completionProvider"]["triggerCharacters"], (json{".", " ", "\r"}));
  EXPECT_EQ(res["capabilities"]["workspace"]["workspaceFolders"]["changeNotifications"],
            "workspace/didChangeWorkspaceFolders");
  EXPECT_TRUE(res["experimental"]["features"].is_object());

  peer->Send(Req(2, "initialize", Initialize(work_)));
  r = peer->Recv(10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["error"]["code"], -32603);
  EXPECT_EQ((*r)["error"]["message"], "cannot initialize the workspace twice");

  auto second = Connect();
  second->Send(Req(7, "initialize", Initialize(work_)));
  r = second->Recv(10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->contains("result")) << r->dump();
}

TEST_F(SystemE2E, DISABLED_ExitEndsTheProcessWithStatusZeroAndNoReply) {
  auto peer = Connect();
  peer->Send(Req(1, "exit"));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
  auto done = engine_->Wait(ctx);
  cancel();
  ASSERT_TRUE(done.has_value()) << done.error().String();
  EXPECT_EQ(done->exit_code, 0);
  EXPECT_FALSE(peer->Recv(200ms).has_value());
}

}  // namespace
}  // namespace kemor::core::api::system
