// A free chat through the real kemor program: the ask goes to the faked model service, the streamed
// answer comes back as chat/answer pieces and one chat/finish, and the session holds the answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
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
constexpr auto kChatTurnLimit = 20000ms;

std::string ChatAskDelta(const std::string& content) {
  json chunk = {{"id", "c1"}, {"object", "chat.completion.chunk"},
                {"choices", json::array({{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", content}}}}})}};
  return FakeRemoteService::Envelope(chunk.dump());
}

TEST(ChatAskE2e, FreeChatStreamsTheAnswerAndStoresIt) {
  kemor::testing::TempDir tmp{"kchatask"};
  const fs::path work = tmp.Path() / "w";
  fs::create_directories(work / "project");
  kemor::testing::LoopbackEngineEnv remote;
  ASSERT_TRUE(remote.Started());
  auto st = kemor::testing::WriteCachedLogin(work);
  ASSERT_TRUE(st.has_value()) << st.error().String();
  SseScript s;
  s.Data(ChatAskDelta("Hel")).Data(ChatAskDelta("lo")).Data(ChatAskDelta(" world")).Data("[DONE]", std::string("finish"));
  remote.Service().SetModelStreamFor("agent_chat_generation", s);

  auto engine = kemor::testing::StartEngine(work, kemor::testing::EngineLaunch{.extraEnv = {"KEMOR_HOME=" + work.string()}});
  ASSERT_TRUE(engine.has_value()) << engine.error().String();
  std::mutex mu;
  std::string answered;
  std::vector<json> finishes;
  JsonRpcTestClient client;
  client.Handle("chat/answer", [&](const json& p) -> std::expected<json, kemor::testing::RpcError> {
    std::lock_guard lk(mu);
    if (p.value("requestId", "") == "e2e-1") answered += p.value("text", "");
    return json(nullptr);
  });
  client.Handle("chat/finish", [&](const json& p) -> std::expected<json, kemor::testing::RpcError> {
    std::lock_guard lk(mu);
    if (p.value("requestId", "") == "e2e-1") finishes.push_back(p);
    return json(nullptr);
  });
  auto path = json::parse(kemor::testing::ReadFile(work / ".info.json"))["ipcServerPath"].get<std::string>();
  ASSERT_TRUE(client.ConnectUnix(path, 5000ms).has_value());
  auto init = client.Call("initialize", json{{"processId", 1},
                                             {"workspaceFolders", json::array({json{{"uri", "file://" + (work / "project").string()}, {"name", "p"}}})},
                                             {"ideSeries", "vscode"}});
  ASSERT_TRUE(init.has_value()) << init.error().String();

  auto r = client.CallResult("chat/ask", kemor::testing::FreeInputAsk("e2e-1", "e2e-s", "chat", "say hello", "chat"),
                             15000ms);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ((*r)["success"], true) << r->dump();
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    std::lock_guard lk(mu);
    return !finishes.empty();
  }, kChatTurnLimit)) << kemor::testing::ReadFile(work / "logs" / "kemor.log");
  std::this_thread::sleep_for(200ms);  // room for a second finish, which must not come
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0]["reason"], "success");
    EXPECT_EQ(finishes[0]["statusCode"], 200);
    EXPECT_EQ(answered, "Hello world");
  }
  // The chat request, beside the new session's background title request on the same service.
  std::vector<kemor::testing::RecordedRequest> reqs;
  for (auto& r : remote.Service().server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
    auto b = json::parse(remote.Service().DecodedBody(r), nullptr, false);
    if (!b.is_object() || b.value("task_id", "") != "agent_summary") reqs.push_back(std::move(r));
  }
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("AgentId"), "agent_common");
  auto body = json::parse(remote.Service().DecodedBody(reqs[0]));
  EXPECT_EQ(body["task_id"], "common");
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["role"], "user");

  json session;
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    auto got = client.CallResult("chat/getSessionById", json{{"sessionId", "e2e-s"}}, 5000ms);
    if (!got || (*got)["chatRecords"].empty()) return false;
    session = *got;
    return (*got)["chatRecords"][0].value("answer", "") == "Hello world";
  }, kChatTurnLimit)) << session.dump();
  EXPECT_EQ(session["chatRecords"][0]["finishStatus"], 0);
  client.Close();
  (*engine)->Kill();
}

}  // namespace
}  // namespace kemor::cmd
