#include "prompt/engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/telemetry/reporter_fixture.h"
#include "encrypt/encrypt.h"
#include "global/global.h"
#include "prompt/render.h"
#include "prompt/store_key.h"

namespace kemor::prompt {
namespace {

std::string Seal(const std::string& text, const std::string& key, char nonceByte = 7) {
  auto sealed = encrypt::AesGcmSeal(text, key, std::string(12, nonceByte));
  EXPECT_TRUE(sealed.has_value());
  return encrypt::Base64Encode(*sealed);
}

class PromptEngineTest : public core::telemetry::ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    ASSERT_TRUE(InitializeRepo());
  }
  void TearDown() override {
    ASSERT_TRUE(InitializeRepo());  // drops the remote overlay and test entries
    ReporterTest::TearDown();
  }
};

TEST_F(PromptEngineTest, AgentRoadDoesNotReachThePlainStore) {
  RequirementAnalysisPromptInput in;
  auto r = EncryptedEngine().renderEncryptedPrompt(util::texttemplate::Of(in), in, "requirementAnalysis");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "template not found: requirementAnalysis");
  EXPECT_TRUE(Engine().get("requirementAnalysis").has_value());

  BaseInput base;
  auto missing = Engine().renderPrompt(util::texttemplate::Of(base), base, "noSuchPromptKey");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().String(), "template not found. template: noSuchPromptKey");
}

TEST_F(PromptEngineTest, SealedAgentTextRendersWithTheStoreKeyAndLanguagesAreJoined) {
  EncryptedEngine().registerEncryptedTemplate(
      "coderAgentSystemPromptKey", Seal("langs=[{{.WorkspaceLanguagesString}}] lang={{.PreferredLanguage}}", AgentStoreKey()));
  CoderAgentSystemPromptInput in;
  in.PreferredLanguage = "English";
  in.WorkspaceLanguagesString = "stale";
  // A development build keeps the key's built-in text plain; a release build opens every text sealed.
  const std::string saved = global::ZarnVersion;
  global::ZarnVersion = "2.1.0";
  auto r = RenderCoderAgentSystemPrompt(in);
  in.WorkspaceLanguages = {"Go", "C++"};
  auto joined = RenderCoderAgentSystemPrompt(in);
  global::ZarnVersion = saved;
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(*r, "langs=[] lang=English");
  ASSERT_TRUE(joined) << joined.error().String();
  EXPECT_EQ(*joined, "langs=[Go,C++] lang=English");
  EXPECT_EQ(in.WorkspaceLanguagesString, "stale");  // the caller's record is unchanged
}

TEST_F(PromptEngineTest, RemoteOverlayByVersion) {
  // An agent entry of the same key, so that the agent road has something of its own to render.
  // Stored the way the build stores this key: plain in a development build, sealed in a release.
  const char* subAgentKey = "commonSubAgentUserPromptKey";
  EncryptedEngine().registerEncryptedTemplate(
      subAgentKey, agentTextIsPlain(subAgentKey) ? std::string("store") : Seal("store", AgentStoreKey()));
  ASSERT_TRUE(Engine().registerRemoteTemplate("freeChatSystemKey", "remote plain {{.PreferredLanguage}}", ""));
  ASSERT_TRUE(Engine().registerRemoteTemplate("commonSubAgentUserPromptKey", "remote agent", ""));

  FreeChatSystemPromptInput chat;
  chat.RequestId = "req-1";
  chat.SessionId = "sess-1";
  chat.PreferredLanguage = "中文";
  EXPECT_EQ(RenderFreeChatSystemPrompt(chat).value(), "remote plain 中文");
  CoderAgentUserPromptInput user;
  EXPECT_EQ(RenderCommonSubAgentUserPrompt(base::Background(), user).value(), "store");
  EXPECT_TRUE(Events(0).empty());  // no version, no telemetry

  ASSERT_TRUE(Engine().registerRemoteTemplate("freeChatSystemKey", "v2 {{.PreferredLanguage}}", "v2"));
  ASSERT_TRUE(Engine().registerRemoteTemplate("commonSubAgentUserPromptKey", "agent v3", "v3"));
  EXPECT_EQ(RenderFreeChatSystemPrompt(chat).value(), "v2 中文");
  EXPECT_EQ(RenderCommonSubAgentUserPrompt(base::Background(), user).value(), "agent v3");

  auto events = Events(2);
  ASSERT_EQ(events.size(), 2u);
  const auto& e = events[0];
  EXPECT_EQ(e["event_type"], "agent-prompt-abtest");
  EXPECT_EQ(e["rid"], "req-1");
  EXPECT_EQ(e["event_data"]["prompt_key"], "freeChatSystemKey");
  EXPECT_EQ(e["event_data"]["prompt_version"], "v2");
  EXPECT_EQ(e["event_data"]["request_id"], "req-1");
  EXPECT_EQ(e["event_data"]["session_id"], "sess-1");
  EXPECT_EQ(events[1]["event_data"]["prompt_key"], "commonSubAgentUserPromptKey");
}

TEST_F(PromptEngineTest, VersionedRenderFailureIsReported) {
  ASSERT_TRUE(Engine().registerRemoteTemplate("freeChatSystemKey", "{{.NoSuchField}}", "v9"));
  auto r = RenderFreeChatSystemPrompt(FreeChatSystemPromptInput{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().String().find("NoSuchField"), std::string::npos);
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_type"], "agent-prompt-render-error");
  EXPECT_NE(events[0]["rid"], "");
  EXPECT_EQ(events[0]["event_data"]["prompt_version"], "v9");
  EXPECT_EQ(events[0]["event_data"]["error_msg"].get<std::string>().rfind("parse template error: ", 0), 0u);
}

TEST_F(PromptEngineTest, ReleaseBuildTreatsEveryAgentTextAsSealed) {
  EncryptedEngine().registerEncryptedTemplate("fixMermaidPromptKey", "plain {{.WikiContent}}");
  const std::string saved = global::ZarnVersion;
  global::ZarnVersion = "2.1.0";
  auto r = RenderFixMermaidPrompt(FixMermaidPromptInput{});
  global::ZarnVersion = saved;
  ASSERT_FALSE(r);
}

TEST(DecryptTemplate, OpensSealedTextAndRefusesDamage) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string sealed = Seal("hello {{.X}}", key);
  EXPECT_EQ(decryptTemplate(sealed, key).value(), "hello {{.X}}");

  auto raw = encrypt::Base64Decode(sealed).value();
  std::string tampered = raw;
  tampered.back() ^= 1;
  struct Case {
    const char* name;
    std::string stored;
    std::string key;
  } cases[] = {
      {"shorter than a nonce", encrypt::Base64Encode("short"), key},
      {"tampered tag", encrypt::Base64Encode(tampered), key},
      {"wrong key", sealed, "fedcba9876543210fedcba9876543210"},
      {"not base64", "***", key},
  };
  for (const auto& c : cases) EXPECT_FALSE(decryptTemplate(c.stored, c.key)) << c.name;
}

TEST(AgentStoreKey, EnvironmentOverridesTheDefault) {
  ::unsetenv(kAgentStoreKeyEnv);
  EXPECT_EQ(AgentStoreKey(), kAgentStoreDefaultKey);
  ::setenv(kAgentStoreKeyEnv, "k", 1);
  EXPECT_EQ(AgentStoreKey(), "k");
  ::unsetenv(kAgentStoreKeyEnv);
}

}  // namespace
}  // namespace kemor::prompt
