// A chat answer's code change applied through the real kemor program, the model service faked on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/process.h"
#include "support/cached_login.h"
#include "support/fake_remote_service.h"
#include "support/jsonrpc_test_client.h"
#include "base/test_wait.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::cmd {
namespace {

using namespace std::chrono_literals;
using kemor::testing::FakeRemoteService;
using kemor::testing::JsonRpcTestClient;
using kemor::testing::SseScript;
using nlohmann::json;
namespace fs = std::filesystem;

// Waits as long as an engine turn over the fake service may take.
constexpr auto kApplyTurnLimit = 20000ms;

std::string CodeChangeLines(int n, int from = 0, int to = -1, const std::string& replacement = "") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i >= from && i < to) {
      if (i == from) out += replacement;
      continue;
    }
    out += "line " + std::to_string(i) + "\n";
  }
  return out;
}

class CodeChangeApplyE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_ / "bin");
    fake_ = std::make_unique<FakeRemoteService>(testing::EngineServiceOptions("tcod", "TESTSALT0123456789abcdefghijklmn"));
    ASSERT_TRUE(fake_->Start());
    fake_->SetNodeLists(json{{"centerNodes", json::array({fake_->Endpoint()})}, {"inferNodes", json::array({fake_->Endpoint()})}});
    json env = {{"remote_config",
                 {{"login_url", "https://login.example.test/device/selectAccounts"},
                  {"big_model_endpoint", fake_->Endpoint()},
                  {"message_encode", "1"}}},
                {"remoting_config", {{"app_code", "tcod"}, {"app_salt", "TESTSALT0123456789abcdefghijklmn"}}}};
    std::ofstream(work_ / "bin" / "env.json") << env.dump(2);
    auto st = kemor::testing::WriteCachedLogin(work_);
    ASSERT_TRUE(st.has_value()) << st.error().String();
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
    opts.timeout = 90s;
    auto p = base::Process::Start(base::Background(), opts);
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
  }
  // handlers are registered before the link opens
  std::unique_ptr<JsonRpcTestClient> Connect(const std::function<void(JsonRpcTestClient&)>& handlers) {
    auto path = json::parse(testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
    auto c = std::make_unique<JsonRpcTestClient>();
    handlers(*c);
    auto st = c->ConnectUnix(path, 5000ms);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().String());
    return c;
  }

  testing::TempDir tmp_{"kcca"};
  fs::path work_ = tmp_.Path() / "w";
  std::unique_ptr<FakeRemoteService> fake_;
  std::unique_ptr<base::Process> engine_;
};

TEST_F(CodeChangeApplyE2e, AFiveLineChangeIsAppliedByTheModelAndReportedToTheClient) {
  const std::string original = CodeChangeLines(100);
  const std::string change = "line 50 changed\nline 51 changed\nline 52\nline 53\nline 54";
  const std::string expected = CodeChangeLines(100, 50, 52, "line 50 changed\nline 51 changed\n");
  auto answer = [](const std::string& text) {
    return FakeRemoteService::Envelope(json{{"output", {{"text", text}}}, {"request_id", "m1"}}.dump());
  };
  SseScript s;
  s.Data(answer(expected.substr(0, 250))).Data(answer(expected.substr(250))).Data("done", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_ask", s);
  fs::create_directories(work_ / "project");
  const fs::path file = work_ / "project" / "main.go";
  std::ofstream(file) << original;

  Launch();
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] { return fs::exists(work_ / ".info.json"); }, kApplyTurnLimit));
  std::mutex mu;
  std::vector<json> finishes;
  auto client = Connect([&](JsonRpcTestClient& c) {
    c.Handle("chat/codeChange/apply/finish", [&](const json& params) -> std::expected<json, testing::RpcError> {
      std::lock_guard lk(mu);
      finishes.push_back(params);
      return json(nullptr);
    });
  });
  auto init = client->Call("initialize", json{{"processId", 1},
                                             {"workspaceFolders", json::array({json{{"uri", "file://" + (work_ / "project").string()}, {"name", "p"}}})},
                                             {"ideSeries", "vscode"}});
  ASSERT_TRUE(init.has_value()) << init.error().String();
  auto r = client->Call("chat/codeChange/apply", json{{"projectPath", (work_ / "project").string()},
                                                     {"filePath", file.string()},
                                                     {"applyId", "apply-1"},
                                                     {"codeEdit", change},
                                                     {"requestId", "ask-1"},
                                                     {"sessionId", "s-1"},
                                                     {"mode", "chat"},
                                                     {"extra", json::object()}});
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ((*r)["result"], true) << r->dump();

  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    std::lock_guard lk(mu);
    return !finishes.empty();
  }, kApplyTurnLimit)) << testing::ReadFile(work_ / "logs" / "kemor.log");
  auto reqs = fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_ask");
  ASSERT_EQ(reqs.size(), 1u);
  auto body = json::parse(fake_->DecodedBody(reqs[0]));
  EXPECT_EQ(body["task_id"], "diff_apply");
  EXPECT_NE(body["chat_prompt"].get<std::string>().find("// ... existing code ...\nline 50 changed"), std::string::npos);
  EXPECT_NE(body["chat_prompt"].get<std::string>().find("line 54\n// ... existing code ..."), std::string::npos);
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(finishes.size(), 1u);
    const auto& f = finishes[0];
    EXPECT_EQ(f["statusCode"], 200) << f.dump();
    EXPECT_EQ(f["applyCode"], expected);
    EXPECT_EQ(f["applyId"], "apply-1");
    EXPECT_EQ(f["requestId"], "ask-1");
    EXPECT_EQ(f["sessionId"], "s-1");
    EXPECT_EQ(f["filePath"], file.string());
  }
  EXPECT_EQ(testing::ReadFile(file), original);

  // A file that cannot be read is refused at once.
  auto refused = client->Call("chat/codeChange/apply", json{{"filePath", (work_ / "project" / "none.go").string()},
                                                           {"codeEdit", "x"},
                                                           {"requestId", "ask-2"},
                                                           {"sessionId", "s-1"}});
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->contains("error")) << refused->dump();
  client->Close();
}

}  // namespace
}  // namespace kemor::cmd
