// An agent-mode ask through the real kemor program: the coding agent reads a file with a tool call, answers,
// and the turn's session, record, messages, tool results and offload file are kept.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/process.h"
#include "base/test_wait.h"
#include "support/cached_login.h"
#include "support/fake_remote_service.h"
#include "support/jsonrpc_test_client.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::cmd {
namespace {

using namespace std::chrono_literals;
using kemor::testing::AgentChunk;
using kemor::testing::AgentTurn;
using kemor::testing::FakeRemoteService;
using kemor::testing::JsonRpcTestClient;
using kemor::testing::SseScript;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kAgentTurnLimit = 30000ms;

TEST(CoderAgentE2e, AgentAskReadsAFileAndAnswers) {
  kemor::testing::TempDir tmp{"kcoder"};
  const fs::path work = tmp.Path() / "w";
  const fs::path repo = tmp.Path() / "repo";
  fs::create_directories(repo);
  std::ofstream(repo / "README.md") << "# Demo\nsecond line\n";
  ASSERT_EQ(std::system(("git -C " + repo.string() + " init -q").c_str()), 0);
  kemor::testing::LoopbackEngineEnv remote;
  ASSERT_TRUE(remote.Started());
  auto st = kemor::testing::WriteCachedLogin(work);
  ASSERT_TRUE(st.has_value()) << st.error().String();
  json call{{"index", 0}, {"id", "call-1"}, {"type", "function"},
            {"function", {{"name", "read_file"}, {"arguments", json{{"file_path", "README.md"}}.dump()}}}};
  remote.Service().QueueModelStream(
      AgentTurn({AgentChunk({{"role", "assistant"}, {"content", ""}, {"tool_calls", json::array({call})}}),
                 AgentChunk(json::object(), "tool_calls")}));
  remote.Service().QueueModelStream(
      AgentTurn({AgentChunk({{"role", "assistant"}, {"content", "Done."}}), AgentChunk(json::object(), "stop")}));
  remote.Service().SetModelStreamForTask(
      "agent_summary", AgentTurn({AgentChunk({{"role", "assistant"}, {"content", "Read README"}}), AgentChunk(json::object(), "stop")}));

  auto engine = kemor::testing::StartEngine(
      work, kemor::testing::EngineLaunch{.extraEnv = {"KEMOR_HOME=" + work.string(), "HOME=" + (tmp.Path() / "home").string()}});
  ASSERT_TRUE(engine.has_value()) << engine.error().String();
  std::mutex mu;
  std::string answered;
  std::vector<json> finishes, toolSyncs;
  JsonRpcTestClient client;
  client.Handle("chat/answer", [&](const json& p) -> std::expected<json, kemor::testing::RpcError> {
    std::lock_guard lk(mu);
    if (p.value("requestId", "") == "agent-1") answered += p.value("text", "");
    return json(nullptr);
  });
  client.Handle("chat/finish", [&](const json& p) -> std::expected<json, kemor::testing::RpcError> {
    std::lock_guard lk(mu);
    if (p.value("requestId", "") == "agent-1") finishes.push_back(p);
    return json(nullptr);
  });
  client.Handle("tool/call/sync", [&](const json& p) -> std::expected<json, kemor::testing::RpcError> {
    std::lock_guard lk(mu);
    toolSyncs.push_back(p);
    return json(nullptr);
  });
  auto path = json::parse(kemor::testing::ReadFile(work / ".info.json"))["ipcServerPath"].get<std::string>();
  ASSERT_TRUE(client.ConnectUnix(path, 5000ms).has_value());
  auto init = client.Call("initialize", json{{"processId", 1},
                                             {"workspaceFolders", json::array({json{{"uri", "file://" + repo.string()}, {"name", "repo"}}})},
                                             {"ideSeries", "vscode"}});
  ASSERT_TRUE(init.has_value()) << init.error().String();
  auto r = client.CallResult("chat/ask", kemor::testing::FreeInputAsk("agent-1", "agent-s1", "agent", "what is in the readme?"),
                             kAgentTurnLimit);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    std::lock_guard lk(mu);
    return !finishes.empty();
  }, kAgentTurnLimit)) << kemor::testing::ReadFile(work / "logs" / "kemor.log");
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0]["statusCode"], 200);
    // The answer shows the tool call's block, then the final text.
    EXPECT_NE(answered.find("toolCall::read_file::call-1"), std::string::npos) << answered;
    EXPECT_TRUE(answered.ends_with("Done.")) << answered;
    std::vector<std::string> statuses;
    for (const auto& s : toolSyncs) {
      if (s.value("toolCallId", "") == "call-1") statuses.push_back(s.value("toolCallStatus", ""));
    }
    ASSERT_FALSE(statuses.empty());
    auto running = std::find(statuses.begin(), statuses.end(), "RUNNING");
    EXPECT_NE(running, statuses.end());
    EXPECT_EQ(statuses.back(), "FINISHED");
  }
  std::vector<json> bodies;
  for (auto& q : remote.Service().server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
    auto b = json::parse(remote.Service().DecodedBody(q), nullptr, false);
    if (b.is_object() && b.value("task_id", "") != "agent_summary") bodies.push_back(b);
  }
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(bodies[0].contains("patches")) << bodies[0].dump();
  EXPECT_TRUE(bodies[0]["patches"].contains("k4")) << bodies[0]["patches"].dump();
  // The turn's business tag reaches every model request: named by the question, "start" on the first
  // request and "processing" after it, one id for the turn.
  for (size_t i = 0; i < bodies.size(); ++i) {
    const auto& business = bodies[i]["business"];
    EXPECT_EQ(business.value("type", ""), "agent") << business.dump();
    EXPECT_EQ(business.value("name", ""), "what is in") << business.dump();
    EXPECT_EQ(business.value("stage", ""), i == 0 ? "start" : "processing") << business.dump();
    EXPECT_FALSE(business.value("id", "").empty()) << business.dump();
    EXPECT_EQ(business.value("id", ""), bodies[0]["business"].value("id", ""));
  }
  const auto& msgs = bodies[1]["messages"];
  ASSERT_GE(msgs.size(), 4u);
  const auto& tool = msgs[msgs.size() - 1];
  EXPECT_EQ(tool["role"], "tool");
  EXPECT_NE(tool["content"].get<std::string>().find("# Demo"), std::string::npos) << tool.dump();

  json session;
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    auto got = client.CallResult("chat/getSessionById", json{{"sessionId", "agent-s1"}}, 5000ms);
    if (!got || (*got)["chatRecords"].empty()) return false;
    session = *got;
    return (*got)["chatRecords"][0].value("answer", "").ends_with("Done.");
  }, kAgentTurnLimit)) << session.dump();
  EXPECT_EQ(session["chatRecords"][0].value("errorResult", ""), "");
  auto results = client.CallResult("tool/call/results", json{{"sessionId", "agent-s1"}}, 5000ms);
  ASSERT_TRUE(results.has_value()) << results.error().String();
  EXPECT_NE(results->dump().find("FINISHED"), std::string::npos) << results->dump();
  EXPECT_NE(results->dump().find("read_file"), std::string::npos) << results->dump();
  client.Close();
  (*engine)->Kill();
}

}  // namespace
}  // namespace kemor::cmd
