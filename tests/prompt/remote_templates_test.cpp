#include "prompt/remote_templates.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>

#include "config/client_cache.h"
#include "config/env_config.h"
#include "core/heartbeat/tasks.h"
#include "core/telemetry/reporter_fixture.h"
#include "prompt/engine.h"
#include "prompt/render.h"
#include "remoting/clients.h"
#include "remoting/settings.h"
#include "remoting/remote_fixture.h"

namespace kemor::prompt {
namespace {

using nlohmann::json;
constexpr char kPath[] = "/algo/api/v2/service/pro/invoke/prompt_config";

// The model service answers with the configuration inside the graph result's outputs; the engine's
// heartbeat tasks and telemetry go to loopback servers.
class RemoteTemplates : public core::telemetry::ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    kemor::testing::FakeRemoteService::Options o;
    o.app_code = "tcod";
    o.app_salt = "TESTSALT0123456789abcdefghijklmn";
    fake_ = std::make_unique<kemor::testing::FakeRemoteService>(o);
    ASSERT_TRUE(fake_->Start());
    json env = {{"remote_config", {{"login_url", "https://login.example.test/x"}, {"big_model_endpoint", fake_->Endpoint()}}},
                {"remoting_config", {{"app_code", "tcod"}, {"app_salt", "TESTSALT0123456789abcdefghijklmn"}}}};
    std::ofstream((home_.Path() / "env.json").string()) << env.dump();
    config::ResetEnvConfigState();
    config::loadEnvConfigFrom((home_.Path() / "env.json").string());
    config::ConfigureRemoteConfig();
    ASSERT_TRUE(remoting::LoadSettingsFrom((home_.Path() / "env.json").string()));
    config::SetPersistentCache(std::make_shared<config::PersistentCacheManager>((home_.Path() / "cache.json").string()));
    common::remoting::provider::SetAuthProvider(std::make_shared<remoting::testing::TestAuthProvider>());
    remoting::ResetClientManagerForTest();
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});
    ASSERT_TRUE(InitializeRepo());
    core::heartbeat::SetPromptTemplateCheck(CheckRemoteTemplates);
    // A store text of a known form, so that the agent road has a text besides the remote one (the
    // development build keeps listed agent texts plain).
    EncryptedEngine().registerEncryptedTemplate("coderAgentSystemPromptKey", "store text");
  }
  void TearDown() override {
    core::heartbeat::SetPromptTemplateCheck(nullptr);
    ASSERT_TRUE(InitializeRepo());
    common::remoting::provider::SetAuthProvider(nullptr);
    fake_->Stop();
    config::ResetEnvConfigState();
    config::SetPersistentCache(nullptr);
    ReporterTest::TearDown();
  }

  // The service's answer holding `outputs`.
  void Answer(const json& outputs) {
    json graph = {{"outputs", outputs}, {"success", true}};
    fake_->SetModelInvoke(json{{"httpStatusCode", 200}, {"success", true},
                               {"result", {{"invokeTimestamp", "1"}, {"fetchTimestamp", "2"}, {"body", graph.dump()}}}});
  }
  static json Config(const std::string& checksum, const json& common, const json& ask) {
    return json{{"agent_prompt_abtest", {{"checksum", checksum}, {"commonAgent", common}, {"askAgent", ask}}}};
  }
  static json Group(const std::string& version, const json& prompts) {
    json p = json::object();
    for (const auto& [k, v] : prompts.items()) p[k] = {{"prompt", v}};
    return {{"version", version}, {"prompts", p}};
  }
  static void Beat(const std::string& checksum) {
    core::heartbeat::RunTasks({{{"name", "ab_feature"}}, {{"name", "agent_ab_test"}, {"prompt_checksum", checksum}}});
  }
  size_t Fetches() const { return fake_->server().RequestsTo(kPath).size(); }

  kemor::testing::TempDir home_{"kabt"};
  std::unique_ptr<kemor::testing::FakeRemoteService> fake_;
};

TEST_F(RemoteTemplates, ANewChecksumInstallsTheConfigurationOnce) {
  Answer(Config("c1", Group("v1", {{"coderAgentSystemPromptKey", "remote {{.PreferredLanguage}}"}}), Group("", json::object())));
  Beat("c1");
  ASSERT_EQ(Fetches(), 1u);
  const auto req = fake_->server().RequestsTo(kPath).front();
  EXPECT_EQ(req.method, "POST");
  EXPECT_NE(req.target.find("FetchKeys=agent_prompt_abtest"), std::string::npos) << req.target;

  CoderAgentSystemPromptInput in;
  in.RequestId = "rq";
  in.PreferredLanguage = "English";
  EXPECT_EQ(RenderCoderAgentSystemPrompt(in).value(), "remote English");
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_type"], "agent-prompt-abtest");
  EXPECT_EQ(events[0]["event_data"]["prompt_version"], "v1");

  Beat("c1");  // same checksum: no request
  EXPECT_EQ(Fetches(), 1u);
  core::heartbeat::RunTasks({{{"name", "agent_ab_test"}}});  // no checksum: nothing
  EXPECT_EQ(Fetches(), 1u);
}

TEST_F(RemoteTemplates, AnAnswerWithoutTheConfigurationIsAskedForAgain) {
  Answer(json{{"other", 1}});
  Beat("c2");
  EXPECT_EQ(Engine().remoteChecksum(), "");
  Beat("c2");
  EXPECT_EQ(Fetches(), 2u);
}

TEST_F(RemoteTemplates, GroupsVersionsAndRoads) {
  Answer(Config("c3",
                Group("", {{"freeChatSystemKey", "common free"}, {"coderAgentSystemPromptKey", "common agent"},
                           {"sessionTitleSystemPromptKey", "common title"}}),
                Group("a7", {{"sessionTitleSystemPromptKey", "ask title"}})));
  Beat("c3");
  EXPECT_EQ(Engine().remoteChecksum(), "c3");
  // A key in both groups ends with the askAgent text and version.
  auto title = Engine().get("sessionTitleSystemPromptKey");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->version, "a7");
  EXPECT_EQ(RenderSessionTitleSystemPrompt(BaseInput{}).value(), "ask title");
  // An empty version replaces plain-store texts only.
  EXPECT_EQ(RenderFreeChatSystemPrompt(FreeChatSystemPromptInput{}).value(), "common free");
  EXPECT_EQ(RenderCoderAgentSystemPrompt(CoderAgentSystemPromptInput{}).value(), "store text");
}

TEST_F(RemoteTemplates, ATextThatDoesNotParseIsSkippedAndFetchedAgain) {
  Answer(Config("c4", Group("v4", {{"freeChatSystemKey", "ok {{.PreferredLanguage}}"}, {"sessionTitleSystemPromptKey", "{{if}}"}}),
                Group("", json::object())));
  Beat("c4");
  EXPECT_EQ(RenderFreeChatSystemPrompt(FreeChatSystemPromptInput{}).value(), "ok ");
  EXPECT_EQ(Engine().remoteChecksum(), "");  // not installed in full
  Beat("c4");
  EXPECT_EQ(Fetches(), 2u);
}

}  // namespace
}  // namespace kemor::prompt
