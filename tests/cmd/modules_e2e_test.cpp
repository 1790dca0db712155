// The engine's modules at work in the real kemor program, with the remote service faked on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "auth/user_info.h"
#include "base/clock.h"
#include "base/process.h"
#include "remoting/message_encoding.h"
#include "support/fake_remote_service.h"
#include "support/cached_login.h"
#include "support/loopback_engine_env.h"
#include "support/jsonrpc_test_client.h"
#include "support/test_util.h"

namespace kemor::cmd {
namespace {

using namespace std::chrono_literals;
using kemor::testing::FakeRemoteService;
using kemor::testing::HttpReply;
using kemor::testing::JsonRpcTestClient;
using kemor::testing::RecordedRequest;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kModAppCode = "tcod";
constexpr const char* kModAppSalt = "TESTSALT0123456789abcdefghijklmn";

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

class EngineModules : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_ / "bin");
    fake_ = std::make_unique<FakeRemoteService>(testing::EngineServiceOptions(kModAppCode, kModAppSalt));
    // telemetry batches: each event of a signed post is kept
    fake_->server().Route("POST", "/algo/api/v1/tracking", [this](const RecordedRequest& req) {
      if (req.Header("Appcode") != kModAppCode) return HttpReply::Json({{"code", "401"}}, 401);
      auto body = json::parse(fake_->DecodedBody(req), nullptr, false);
      if (body.is_object()) body = json::array({body});
      std::lock_guard lock(mu_);
      if (body.is_array()) {
        for (auto& e : body) events_.push_back(e);
      }
      return HttpReply::Json({{"success", true}});
    });
    ASSERT_TRUE(fake_->Start());
    fake_->SetNodeLists(json{{"centerNodes", json::array({fake_->Endpoint()})}, {"inferNodes", json::array({fake_->Endpoint()})}});
    json env = {{"remote_config",
                 {{"login_url", "https://login.example.test/device/selectAccounts"},
                  {"big_model_endpoint", fake_->Endpoint()},
                  {"message_encode", "1"}}},
                {"remoting_config", {{"app_code", kModAppCode}, {"app_salt", kModAppSalt}}}};
    std::ofstream(work_ / "bin" / "env.json") << env.dump(2);
  }
  void TearDown() override {
    if (engine_) engine_->Kill();
    fake_->Stop();
  }
  void Launch() {
    base::ProcessOptions opts;
    opts.argv = {testing::KemorBinary(), "start", "--workDir", work_.string()};
    opts.env = {"KEMOR_HOME=" + work_.string(), "KEMOR_PROCESS_HOME=" + work_.string(), "HOME=" + work_.string(),
                "PATH=/usr/bin:/bin"};
    opts.timeout = 60s;
    auto p = base::Process::Start(base::Background(), opts);
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
  }
  std::unique_ptr<JsonRpcTestClient> Connect() {
    auto path = json::parse(testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
    auto c = std::make_unique<JsonRpcTestClient>();
    auto st = c->ConnectUnix(path, 5000ms);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().String());
    return c;
  }
  base::Result<base::ProcessResult> Finish() {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
    auto r = engine_->Wait(ctx);
    cancel();
    return r;
  }
  std::vector<json> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::string Log() { return testing::ReadFile(work_ / "logs" / "kemor.log"); }

  testing::TempDir tmp_{"kmod"};
  fs::path work_ = tmp_.Path() / "w";
  std::unique_ptr<FakeRemoteService> fake_;
  std::unique_ptr<base::Process> engine_;
  std::mutex mu_;
  std::vector<json> events_;
};

TEST_F(EngineModules, ElectsRegionsAndPostsTelemetryWithTheCallersIde) {
  Launch();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(work_ / ".info.json"); }));
  // the region election asks for the node lists, signed
  ASSERT_TRUE(WaitUntil([&] { return !fake_->server().RequestsTo("/algo/api/v3/service/region/endpoints").empty(); }));
  // the remoting module pings the service in the background
  ASSERT_TRUE(WaitUntil([&] { return !fake_->server().RequestsTo("/algo/api/v1/ping").empty(); }));

  auto client = Connect();
  auto init = client->Call("initialize", json{{"processId", 1},
                                             {"workspaceFolders", json::array({json{{"uri", "file://" + work_.string()}, {"name", "w"}}})},
                                             {"ideSeries", "jetbrains"},
                                             {"idePlatform", "IntelliJ IDEA"},
                                             {"ideVersion", "2024.1.4"},
                                             {"pluginVersion", "3.2.1"}});
  ASSERT_TRUE(init.has_value()) << init.error().String();
  auto failed = client->Call("chat/getSessionById", json{{"sessionId", "no-such-session"}});
  ASSERT_TRUE(failed.has_value()) << failed.error().String();
  client->Close();

  ::kill(engine_->Pid(), SIGTERM);
  auto r = Finish();
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(fake_->RejectedCount(), 0);

  // the queued events left in a batch when the engine stopped; the failed call's carries the IDE
  auto events = Events();
  ASSERT_FALSE(events.empty()) << Log();
  const json* monitor = nullptr;
  for (const auto& e : events) {
    if (e.value("event_type", "") == "stable_api_monitor" && e["event_data"].value("method", "") == "chat/getSessionById") monitor = &e;
  }
  ASSERT_NE(monitor, nullptr) << json(events).dump();
  EXPECT_EQ((*monitor)["event_data"]["success"], "false");
  EXPECT_EQ((*monitor)["event_data"]["ide_type"], "IntelliJ IDEA");
  EXPECT_EQ((*monitor)["ide_type"], "IntelliJ IDEA");
  EXPECT_EQ((*monitor)["event_data"]["plugin_version"], "3.2.1");
}

TEST_F(EngineModules, FeedbackReachesTheServiceSignedWithTheCachedLogin) {
  // A cached login in the engine's home, written as the engine writes it.
  {
    auto st = kemor::testing::WriteCachedLogin(work_);
    ASSERT_TRUE(st.has_value()) << st.error().String();
  }
  fake_->server().Route("POST", "/algo/api/v2/feedback/dislike", HttpReply::Json({{"success", true}}));
  Launch();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(work_ / ".info.json"); }));
  auto client = Connect();
  auto r = client->Call("feedback/submit", json{{"requestId", "req-1"}, {"sessionId", "s-1"}, {"userId", "someone else"},
                                                {"chatTask", "FREE_INPUT"}, {"adviceText", "wrong file"}});
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ((*r)["result"]["success"], true) << r->dump();
  auto seen = fake_->server().RequestsTo("/algo/api/v2/feedback/dislike");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(fake_->RejectedCount(), 0);  // signature and login both verified by the service
  auto body = json::parse(fake_->DecodedBody(seen[0]));
  auto sent = json::parse(body["payload"].get<std::string>());
  EXPECT_EQ(sent["userId"], "u-7");  // the login's ids, not the client's
  EXPECT_EQ(sent["organizationId"], "org-3");
  EXPECT_EQ(sent["adviceText"], "wrong file");
  client->Close();
}

TEST_F(EngineModules, UnopenableDatabaseFailsItsWaitersAndKeepsTheSocketClosed) {
  fs::create_directories(work_ / "cache");
  std::ofstream(work_ / "cache" / "db") << "not a folder";
  Launch();
  auto r = Finish();
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_FALSE(fs::exists(work_ / ".info.json"));
  EXPECT_FALSE(fs::exists(work_ / "kemor.sock"));
  EXPECT_FALSE(fs::exists(work_ / ".lock"));
  std::string log = Log();
  EXPECT_NE(log.find("Init database failed: "), std::string::npos) << log;
  struct Failure {
    const char* module;
    const char* awaited;  // the first of its waits that failed
  };
  const Failure failures[] = {{"user", "database"}, {"quest", "database"}, {"meta", "database"},
                              {"dizuvedu", "database"}, {"vmdetector", "user"}, {"model", "user"},
                              {"remote_control", "user"}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.module);
    EXPECT_NE(log.find(fmt::format("Module {} start failed: wait for {} module failed: dependent module {} failed to start",
                                   f.module, f.awaited, f.awaited)),
              std::string::npos);
  }
  // worktree hands on the manager's error unchanged
  EXPECT_NE(log.find("Module worktree start failed: dependent module quest failed to start"), std::string::npos);
  for (const char* up : {"api", "kvstore", "graph", "remoting", "prompt"}) {
    EXPECT_NE(log.find(fmt::format("Module {} started successfully", up)), std::string::npos) << up;
  }
  EXPECT_NE(log.find("Bootstrap failed: bootstrap failed: "), std::string::npos) << log;
}

// The link may open before a module that is not one it needs has failed; the failed start closes it again.
TEST_F(EngineModules, ModuleFailingBehindTheOpenLinkClosesIt) {
  fs::create_directories(work_);
  std::ofstream(work_ / "index") << "not a folder";  // the key-value store cannot make its folder
  Launch();
  auto r = Finish();
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_FALSE(fs::exists(work_ / ".info.json"));
  EXPECT_FALSE(fs::exists(work_ / "kemor.sock"));
  EXPECT_FALSE(fs::exists(work_ / ".lock"));
  std::string log = Log();
  EXPECT_NE(log.find("Module kvstore start failed"), std::string::npos) << log;
  EXPECT_NE(log.find("Module database started successfully"), std::string::npos) << log;
  EXPECT_NE(log.find("Bootstrap failed: bootstrap failed: 1 module(s) failed to start: [kvstore]"), std::string::npos) << log;
}

}  // namespace
}  // namespace kemor::cmd
