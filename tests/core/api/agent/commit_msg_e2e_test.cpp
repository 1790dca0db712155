// commitMsg/generate through the real kemor program and the faked model service: the cleaned differences
// in the request, the growing message as commitMsg/answer pieces and exactly one commitMsg/finish, also
// when the service refuses or cannot be reached; the refusals answered in the reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/process.h"
#include "base/test_wait.h"
#include "support/cached_login.h"
#include "support/fake_remote_service.h"
#include "support/jsonrpc_test_client.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::core::api::agent {
namespace {

using namespace std::chrono_literals;
using kemor::testing::FakeRemoteService;
using kemor::testing::JsonRpcTestClient;
using kemor::testing::SseScript;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kCommitMsgLimit = 20000ms;
constexpr const char* kCommitMsgPath = "/algo/api/v2/service/pro/sse/agent_commit_message";

std::string CommitMsgEvent(const std::string& text) {
  json body = {{"output", {{"choices", json::array({{{"message", {{"content", text}}}}})}}}};
  return FakeRemoteService::Envelope(body.dump());
}

// One engine, logged in or not, with a client that records the commit message notices by request id.
class CommitMsgEngine {
 public:
  CommitMsgEngine(kemor::testing::LoopbackEngineEnv& remote, bool loggedIn) {
    fs::create_directories(work_ / "project");
    if (loggedIn) {
      auto st = kemor::testing::WriteCachedLogin(work_);
      EXPECT_TRUE(st.has_value()) << st.error().String();
    }
    auto engine = kemor::testing::StartEngine(
        work_, kemor::testing::EngineLaunch{.extraEnv = {"KEMOR_HOME=" + work_.string()}});
    EXPECT_TRUE(engine.has_value()) << engine.error().String();
    if (!engine) return;
    engine_ = std::move(*engine);
    for (const char* method : {"commitMsg/answer", "commitMsg/finish"}) {
      client_.Handle(method, [this, method](const json& p) -> std::expected<json, kemor::testing::RpcError> {
        std::lock_guard lk(mu_);
        got_[method][p.value("requestId", "")].push_back(p);
        return json(nullptr);
      });
    }
    auto path = json::parse(kemor::testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
    EXPECT_TRUE(client_.ConnectUnix(path, 5000ms).has_value());
    auto init = client_.Call(
        "initialize", json{{"processId", 1},
                           {"workspaceFolders",
                            json::array({json{{"uri", "file://" + (work_ / "project").string()}, {"name", "p"}}})},
                           {"ideSeries", "vscode"}});
    EXPECT_TRUE(init.has_value()) << init.error().String();
    (void)remote;
  }
  ~CommitMsgEngine() {
    client_.Close();
    if (engine_) engine_->Kill();
  }
  bool Ready() const { return engine_ != nullptr; }

  json Generate(const std::string& id, bool stream) {
    auto r = client_.CallResult("commitMsg/generate",
                                json{{"requestId", id},
                                     {"stream", stream},
                                     {"codeDiffs", json::array({"diff --git a/a.go b/a.go\nindex 1a..2b 100644\n--- a/a.go\n"
                                                                "+++ b/a.go\n@@ -1 +1 @@\n-teh\n+the",
                                                                "diff --git a/b.md b/b.md\nindex 3c..4d 100644\n"
                                                                "+fix typo"})},
                                     {"commitMessages", json::array({"feat: one", "fix: two"})},
                                     {"preferredLanguage", "en"},
                                     {"pluginPayloadConfig", {{"isEnableProjectRule", false}}}},
                                10000ms);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().String());
    return r ? *r : json();
  }
  std::vector<json> Got(const std::string& method, const std::string& id) {
    std::lock_guard lk(mu_);
    return got_[method][id];
  }
  bool WaitFinish(const std::string& id) {
    return ::kemor::base::testing::Eventually([&] { return !Got("commitMsg/finish", id).empty(); }, kCommitMsgLimit);
  }
  std::string Log() { return kemor::testing::ReadFile(work_ / "logs" / "kemor.log"); }

 private:
  kemor::testing::TempDir tmp_{"kcommite2e"};
  fs::path work_ = tmp_.Path() / "w";
  std::unique_ptr<base::Process> engine_;
  JsonRpcTestClient client_;
  std::mutex mu_;
  std::map<std::string, std::map<std::string, std::vector<json>>> got_;
};

TEST(CommitMsgE2e, StreamsTheMessageAndFinishesOnceWhateverTheServiceDoes) {
  kemor::testing::LoopbackEngineEnv remote;
  ASSERT_TRUE(remote.Started());
  CommitMsgEngine engine(remote, true);
  ASSERT_TRUE(engine.Ready());

  // A growing message, then the service's finish.
  SseScript ok;
  ok.Data(CommitMsgEvent("fix")).Data(CommitMsgEvent("fix: typo")).Data("[DONE]", std::string("finish"));
  remote.Service().SetModelStreamFor("agent_commit_message", ok);
  auto reply = engine.Generate("cm-ok", true);
  EXPECT_EQ(reply, (json{{"requestId", "cm-ok"}, {"isSuccess", true}}));
  ASSERT_TRUE(engine.WaitFinish("cm-ok")) << engine.Log();
  std::this_thread::sleep_for(200ms);  // room for a second finish, which must not come
  auto finishes = engine.Got("commitMsg/finish", "cm-ok");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0]["reason"], "success");
  EXPECT_EQ(finishes[0]["statusCode"], 200);
  std::vector<std::string> parts;
  for (const auto& a : engine.Got("commitMsg/answer", "cm-ok")) {
    parts.push_back(a["text"].get<std::string>());
    EXPECT_GT(a["timestamp"].get<int64_t>(), 1'000'000'000'000'000) << "microseconds";
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"fix", ": typo"}));
  auto reqs = remote.Service().server().RequestsTo(kCommitMsgPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("FetchKeys"), "llm_model_result");
  EXPECT_EQ(reqs[0].Query("AgentId"), std::nullopt);
  auto body = json::parse(remote.Service().DecodedBody(reqs[0]));
  const std::string prompt = body["chat_prompt"].get<std::string>();
  EXPECT_EQ(prompt.find("diff --git"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("index "), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("--- a/a.go\n+++ b/a.go\n@@ -1 +1 @@\n-teh\n+the"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("+fix typo"), std::string::npos) << prompt;
  EXPECT_EQ(body["request_id"], "cm-ok");
  EXPECT_EQ(body["chat_record_id"], "cm-ok");
  EXPECT_EQ(body["version"], "2");
  EXPECT_EQ(body["agent_id"], "ai_chat");
  EXPECT_EQ(body["task_id"], "common_chat");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["system_role_content"], body["custom_system_role_content"]);
  EXPECT_EQ(body["business"]["type"], "commit_msg");
  EXPECT_EQ(body["business"]["stage"], "start");

  // Refused: a non-200 answer, then the service's finish: one finish with the service's code.
  SseScript refused;
  refused.Data(FakeRemoteService::Envelope("{\"message\":\"quota exceeded\"}", 429)).Data("[DONE]", std::string("finish"));
  remote.Service().SetModelStreamFor("agent_commit_message", refused);
  EXPECT_EQ(engine.Generate("cm-refused", true)["isSuccess"], true);
  ASSERT_TRUE(engine.WaitFinish("cm-refused")) << engine.Log();
  std::this_thread::sleep_for(200ms);
  finishes = engine.Got("commitMsg/finish", "cm-refused");
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0]["statusCode"], 429);
  EXPECT_EQ(finishes[0]["reason"], "{\"message\":\"quota exceeded\"}");

  // Refused before any event: the HTTP status is not 200.
  SseScript rejected;
  rejected.Status(503, "{\"message\":\"busy\"}");
  remote.Service().SetModelStreamFor("agent_commit_message", rejected);
  EXPECT_EQ(engine.Generate("cm-503", true)["isSuccess"], true);
  ASSERT_TRUE(engine.WaitFinish("cm-503")) << engine.Log();

  // Not streamed: refused after the request was built, nothing sent anywhere.
  const size_t before = remote.Service().server().RequestsTo(kCommitMsgPath).size();
  reply = engine.Generate("cm-nostream", false);
  EXPECT_EQ(reply, (json{{"requestId", "cm-nostream"}, {"errorMessage", "none stream is not unsupported"}, {"isSuccess", false}}));

  // Unreachable: the service is gone.
  remote.Service().Stop();
  EXPECT_EQ(engine.Generate("cm-gone", true)["isSuccess"], true);
  ASSERT_TRUE(engine.WaitFinish("cm-gone")) << engine.Log();
  std::this_thread::sleep_for(200ms);
  for (const char* id : {"cm-503", "cm-gone"}) {
    finishes = engine.Got("commitMsg/finish", id);
    ASSERT_EQ(finishes.size(), 1u) << id;
    EXPECT_NE(finishes[0]["statusCode"], 200) << id;
    EXPECT_TRUE(engine.Got("commitMsg/answer", id).empty()) << id;
  }
  EXPECT_TRUE(engine.Got("commitMsg/answer", "cm-nostream").empty());
  EXPECT_TRUE(engine.Got("commitMsg/finish", "cm-nostream").empty());
  EXPECT_EQ(remote.Service().server().RequestsTo(kCommitMsgPath).size(), before);
}

TEST(CommitMsgE2e, LoggedOutIsRefused) {
  kemor::testing::LoopbackEngineEnv remote;
  ASSERT_TRUE(remote.Started());
  CommitMsgEngine engine(remote, false);
  ASSERT_TRUE(engine.Ready());
  auto reply = engine.Generate("cm-out", true);
  EXPECT_EQ(reply, (json{{"requestId", "cm-out"}, {"errorMessage", "user not login"}, {"isSuccess", false}}));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(engine.Got("commitMsg/finish", "cm-out").empty());
  EXPECT_TRUE(remote.Service().server().RequestsTo(kCommitMsgPath).empty());
}

}  // namespace
}  // namespace kemor::core::api::agent
