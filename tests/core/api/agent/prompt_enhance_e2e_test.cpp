// prompt/enhance through the real kemor program and the fake model service: the placeholder round trip,
// the added contexts, the history of a session that has one, and a failed model call.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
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

constexpr auto kEnhanceLimit = 30000ms;
const std::string kZwsp = "\xE2\x80\x8B";

SseScript EnhanceAnswer(const std::string& text) {
  json c{{"id", "resp_pe"}, {"object", "chat.completion.chunk"},
         {"choices", json::array({{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}})}};
  SseScript s;
  s.Data(FakeRemoteService::Envelope(c.dump()))
      .Data(FakeRemoteService::Envelope("[DONE]"))
      .Data("done", std::string("finish"));
  return s;
}

class PromptEnhanceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo_);
    ASSERT_EQ(std::system(("git -C " + repo_.string() + " init -q").c_str()), 0);
    ASSERT_TRUE(remote_.Started());
    auto st = kemor::testing::WriteCachedLogin(work_);
    ASSERT_TRUE(st.has_value()) << st.error().String();
    auto engine = kemor::testing::StartEngine(
        work_, kemor::testing::EngineLaunch{.extraEnv = {"KEMOR_HOME=" + work_.string(), "HOME=" + (tmp_.Path() / "home").string()}});
    ASSERT_TRUE(engine.has_value()) << engine.error().String();
    engine_ = std::move(*engine);
    client_.Handle("chat/finish", [this](const json& p) -> std::expected<json, kemor::testing::RpcError> {
      std::lock_guard lk(mu_);
      finishes_.push_back(p);
      return json(nullptr);
    });
    auto path = json::parse(kemor::testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
    ASSERT_TRUE(client_.ConnectUnix(path, 5000ms).has_value());
    auto init = client_.Call("initialize", json{{"processId", 1},
                                                {"workspaceFolders", json::array({json{{"uri", "file://" + repo_.string()}, {"name", "repo"}}})},
                                                {"ideSeries", "vscode"}});
    ASSERT_TRUE(init.has_value()) << init.error().String();
  }
  void TearDown() override {
    client_.Close();
    if (engine_) engine_->Kill();
  }
  base::Result<json> Enhance(const std::string& requestId, const std::string& sessionId, const std::string& question) {
    return client_.CallResult("prompt/enhance", json{{"requestId", requestId},
                                                     {"sessionId", sessionId},
                                                     {"sessionType", "assistant"},
                                                     {"chatTask", "FREE_INPUT"},
                                                     {"questionText", question},
                                                     {"stream", true},
                                                     {"chatContext", {{"text", question}}},
                                                     {"extra", json::object()}},
                              kEnhanceLimit);
  }
  // The user message of each enhancement request sent so far, as its text parts.
  std::vector<std::vector<std::string>> SentUserParts() {
    std::vector<std::vector<std::string>> out;
    for (auto& q : remote_.Service().server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
      auto b = json::parse(remote_.Service().DecodedBody(q), nullptr, false);
      if (!b.is_object() || b.value("task_id", "") != "prompt-enhance") continue;
      std::vector<std::string> parts;
      for (const auto& p : b["messages"][1]["contents"]) parts.push_back(p.value("text", ""));
      out.push_back(parts);
    }
    return out;
  }

  kemor::testing::TempDir tmp_{"kenhance"};
  fs::path work_ = tmp_.Path() / "w";
  fs::path repo_ = tmp_.Path() / "repo";
  kemor::testing::LoopbackEngineEnv remote_;
  std::unique_ptr<base::Process> engine_;
  JsonRpcTestClient client_;
  std::mutex mu_;
  std::vector<json> finishes_;
};

TEST_F(PromptEnhanceE2E, PlaceholdersRoundTripWithAddedContext) {
  remote_.Service().SetModelStreamForTask(
      "prompt-enhance",
      EnhanceAnswer("### BEGIN RESPONSE ###\nHere is an enhanced version of the original instruction that is more "
                    "specific and clear:\n<enhanced-prompt> Please fix [ZWSP]main.go[ZWSP] </enhanced-prompt>\n"
                    "<added_contexts>\n<add_context>\n<type>file</type>\n<relative_path>go.mod</relative_path>\n"
                    "<description>module path</description>\n</add_context>\n</added_contexts>\n### END RESPONSE ###"));
  // The question arrives JSON-escaped: "fix \u200bmain.go\u200b".
  auto r = Enhance("pe-1", "pe-s1", json::parse(R"("fix \u200bmain.go\u200b")").get<std::string>());
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ((*r)["isSuccess"], true);
  EXPECT_EQ((*r)["sessionId"], "pe-s1");
  EXPECT_EQ((*r)["requestId"], "pe-1");
  EXPECT_EQ((*r)["statusCode"], "");
  EXPECT_EQ((*r)["enhancedPrompt"], "Please fix " + kZwsp + "main.go" + kZwsp);
  EXPECT_EQ((*r)["addedContexts"],
            json::parse(R"([{"type":"file","relativePath":"go.mod","description":"module path"}])"));
  EXPECT_FALSE(r->contains("errorMsg"));

  auto sent = SentUserParts();
  ASSERT_EQ(sent.size(), 1u);
  // A new session has no history; its last part is the instruction with the placeholders.
  for (const auto& part : sent[0]) EXPECT_FALSE(part.starts_with("<conversation_history>")) << part.substr(0, 80);
  EXPECT_NE(sent[0].back().find("<original-instruction>\nfix [ZWSP]main.go[ZWSP]\t\n"), std::string::npos);
  EXPECT_EQ(sent[0].back().find(kZwsp), std::string::npos);
}

TEST_F(PromptEnhanceE2E, StoredSessionAddsItsHistory) {
  // One agent turn stores the session's messages.
  json answer{{"id", "resp_a"}, {"object", "chat.completion.chunk"},
              {"choices", json::array({{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", "Done."}}}, {"finish_reason", "stop"}}})}};
  SseScript turn;
  turn.Data(FakeRemoteService::Envelope(answer.dump()))
      .Data(FakeRemoteService::Envelope("[DONE]"))
      .Data("done", std::string("finish"));
  remote_.Service().QueueModelStream(turn);
  remote_.Service().SetModelStreamForTask("agent_summary", EnhanceAnswer("Title"));
  remote_.Service().SetModelStreamForTask("prompt-enhance", EnhanceAnswer("<enhanced-prompt>Explain the readme.</enhanced-prompt>"));
  auto ask = client_.CallResult("chat/ask", kemor::testing::FreeInputAsk("agent-1", "agent-s1", "agent", "what is in the readme?"),
                                kEnhanceLimit);
  ASSERT_TRUE(ask.has_value()) << ask.error().String();
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    std::lock_guard lk(mu_);
    return !finishes_.empty();
  }, kEnhanceLimit)) << kemor::testing::ReadFile(work_ / "logs" / "kemor.log");
  ASSERT_TRUE(::kemor::base::testing::Eventually([&] {
    auto got = client_.CallResult("chat/getSessionById", json{{"sessionId", "agent-s1"}}, 5000ms);
    return got && !(*got)["chatRecords"].empty() && (*got)["chatRecords"][0].value("answer", "").ends_with("Done.");
  }, kEnhanceLimit));

  auto r = Enhance("pe-2", "agent-s1", "explain");
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ((*r)["isSuccess"], true);
  EXPECT_EQ((*r)["enhancedPrompt"], "Explain the readme.");
  EXPECT_FALSE(r->contains("addedContexts"));
  auto sent = SentUserParts();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 2u);
  EXPECT_TRUE(sent[0][0].starts_with("<conversation_history>\n<previous_user_message>\n")) << sent[0][0];
  EXPECT_NE(sent[0][0].find("what is in the readme?"), std::string::npos) << sent[0][0];
  EXPECT_NE(sent[0][0].find("<previous_assistant_message>\nDone."), std::string::npos) << sent[0][0];
}

TEST_F(PromptEnhanceE2E, FailedModelCall) {
  SseScript refused;
  refused.Status(500, "{}");
  remote_.Service().SetModelStreamForTask("prompt-enhance", refused);
  auto r = Enhance("pe-3", "pe-s3", "fix it");
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ(*r, (json{{"sessionId", "pe-s3"}, {"requestId", "pe-3"}, {"enhancedPrompt", ""}, {"isSuccess", false},
                      {"statusCode", "210"}, {"errorMsg", "failed to enhance prompt"}}));
}

}  // namespace
}  // namespace kemor::core::api::agent
