// The chat turn's reports: token usage over the stored transcript, and the back-flow report's start and
// end decisions, read back from what the process reporter posted.
#include "chat/chains/chat_telemetry.h"

#include <gtest/gtest.h>

#include "base/test_wait.h"
#include "chat/chains/common/keys.h"
#include "chat/service/session_service.h"
#include "service/back_flow/agent_report.h"
#include "service/back_flow/back_flow_fixture.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::chat::chains {
namespace {

namespace bf = ::kemor::service::back_flow;
namespace db = ::kemor::storage::database;
using definition::ChatMessage;

ChatMessage Row(const std::string& id, const std::string& role, const std::string& tokenInfo = "") {
  ChatMessage m;
  m.id = id;
  m.requestId = "req-1";
  m.sessionId = "sess-1";
  m.role = role;
  m.content = R"({"role":")" + role + R"("})";
  m.tokenInfo = tokenInfo;
  return m;
}

std::vector<ChatMessage> Roles(const std::string& roles) {
  std::vector<ChatMessage> out;
  for (char r : roles) {
    const std::string role = r == 'a' ? "assistant" : r == 't' ? "tool" : "user";
    out.push_back(Row(std::to_string(out.size()), role));
  }
  return out;
}

TEST(ChatTokenUsage, CallCountsFollowTheTranscript) {
  struct Case {
    const char* name;
    std::string roles;  // a: assistant, t: tool, u: user
    int64_t tools, models, parallel;
  };
  const std::vector<Case> cases = {
      {"one parallel run among single calls", "atttat", 4, 2, 1},
      {"every run of two or more counts once", "attatt", 4, 2, 2},
      {"a long run is one parallel call", "atttt", 4, 1, 1},
      {"single calls are not parallel", "atatat", 3, 3, 0},
      {"tools before any assistant are not parallel", "tta", 2, 1, 0},
      {"a user message does not close the run", "autt", 2, 1, 1},
      {"nothing stored", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = countChatTokenUsage(Roles(c.roles), 0, nullptr);
    EXPECT_EQ(u.toolCallTimes, c.tools);
    EXPECT_EQ(u.modelCallTimes, c.models);
    EXPECT_EQ(u.parallelToolCallTimes, c.parallel);
  }
}

TEST(ChatTokenUsage, TokensAddUpAndCarryTheModelLimit) {
  std::vector<ChatMessage> rows = {
      Row("a1", "assistant", R"({"prompt_tokens":100,"completion_tokens":20,"cached_tokens":5})"),
      Row("t1", "tool"),
      Row("a2", "assistant", "not json"),
      Row("a3", "assistant", R"({"prompt_tokens":7,"completion_tokens":3,"cached_tokens":0,"max_input_tokens":1})"),
      Row("a4", "assistant", ""),
  };
  std::map<std::string, std::string> rewritten;
  auto u = countChatTokenUsage(rows, 128000, [&](const std::string& id, const std::string& t) { rewritten[id] = t; });
  EXPECT_EQ(u.promptTokens, 107);
  EXPECT_EQ(u.completionTokens, 23);
  EXPECT_EQ(u.cachedTokens, 5);
  EXPECT_EQ(u.modelCallTimes, 4);  // unreadable token information still counts as a call
  ASSERT_EQ(rewritten.size(), 2u);
  EXPECT_EQ(rewritten["a1"],
            R"({"prompt_tokens":100,"completion_tokens":20,"cached_tokens":5,"max_input_tokens":128000})");
  EXPECT_EQ(nlohmann::json::parse(rewritten["a3"])["max_input_tokens"], 128000);
}

class ChatTelemetryTest : public bf::BackFlowTest {
 protected:
  void SetUp() override {
    BackFlowTest::SetUp();
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", noTools_.Path().c_str(), 1);  // no tool chain: the finish report's facts are quick
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    db::Close();
    BackFlowTest::TearDown();
  }
  void OpenStore() {
    auto opened = db::InitDatabaseWithPath((dir_.Path() / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    chat::service::InitSessionService();
  }
  // Every posted event of the type, flushing the queue until `n` of them arrived (or 5 s passed).
  std::vector<nlohmann::json> Posted(const std::string& type, size_t n) {
    std::vector<nlohmann::json> out;
    (void)base::testing::Eventually([&] {
      reporter_->summitAsyncReport();
      out.clear();
      for (const auto& m : server_.requests()) {
        for (const auto& e : nlohmann::json::parse(m.body)) {
          if (e["event_type"] == type) out.push_back(e);
        }
      }
      return out.size() >= n;
    });
    return out;
  }
  static void LogIn(bool agreed) {
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "u1";
    u->DataPolicyAgreed = agreed;
    auth::SetCachedUserInfo(u);
  }
  static definition::AskParams Ask(const std::string& sessionType, const std::string& mode) {
    definition::AskParams ask;
    ask.requestId = "req-1";
    ask.sessionId = "sess-1";
    ask.sessionType = sessionType;
    ask.mode = mode;
    ask.chatTask = "FREE_INPUT";
    return ask;
  }
  std::shared_ptr<bf::AgentStartReporter> Reporter(const definition::AskParams& ask) {
    return std::make_shared<bf::AgentStartReporter>(ask.sessionId, ask.requestId, ws_.Path().string(),
                                                    std::make_shared<const definition::AskParams>(ask),
                                                    bf::AgentStartContext{});
  }

  kemor::testing::TempDir dir_{"ktel"};
  kemor::testing::TempDir ws_{"ktelws"};
  kemor::testing::TempDir noTools_{"ktelnotools"};
  std::string oldPath_;
};

TEST_F(ChatTelemetryTest, TokenReportCountsStoredMessagesAndStoresTheLimit) {
  OpenStore();
  if (HasFatalFailure()) return;
  const std::string info = R"({"prompt_tokens":1200,"completion_tokens":300,"cached_tokens":40})";
  std::vector<ChatMessage> rows = {Row("m1", "assistant", info), Row("m2", "tool"), Row("m3", "tool"),
                                   Row("m4", "tool"), Row("m5", "assistant", info), Row("m6", "tool")};
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].gmtCreate = 1000 + static_cast<int64_t>(i);
    ASSERT_TRUE(db::ChatMessageTemplate()->InsertChatMessage(true, rows[i]));
  }
  auto ask = Ask("assistant", "agent");
  ask.customModel = definition::CustomModelConfig{};
  ask.customModel->max_input_tokens = 200000;
  reportChatTokenMessage(ask);

  auto events = Posted("chat-llm-token-info", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["rid"], "req-1");
  const auto d = events[0]["event_data"];
  EXPECT_EQ(d["tool_call_times"], "4");
  EXPECT_EQ(d["model_call_times"], "2");
  EXPECT_EQ(d["parallel_tool_call_times"], "1");
  EXPECT_EQ(d["prompt_tokens"], "2400");
  EXPECT_EQ(d["completion_tokens"], "600");
  EXPECT_EQ(d["cached_tokens"], "80");
  EXPECT_EQ(d["model"], "custom_model");
  EXPECT_EQ(d["max_input_tokens"], "200000");
  EXPECT_EQ(d["mode"], "agent");
  EXPECT_EQ(d["session_id"], "sess-1");
  auto stored = db::ChatMessageTemplate()->GetChatMessageById("m5");
  ASSERT_TRUE(stored && stored->size() == 1u);
  EXPECT_EQ(nlohmann::json::parse(stored->front().tokenInfo)["max_input_tokens"], 200000);
}

TEST_F(ChatTelemetryTest, TokenReportWithoutAStoreSendsNothing) {
  reportChatTokenMessage(Ask("assistant", "agent"));
  reporter_->summitAsyncReport();
  EXPECT_EQ(reporter_->Queued(), 0u);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ChatTelemetryTest, BackFlowStartNeedsTheUsersConsent) {
  struct Case {
    const char* name;
    std::optional<bool> agreed;  // none: nobody logged in
    std::string codebaseStatus, sign;
    bool flagOff;
    std::string wantSkip;  // empty: a reporter is made
  };
  const std::vector<Case> cases = {
      {"enabled codebase but the user has not agreed", false, "TARVEL_ENABLED", "AGREE", false, "data_policy_not_agree"},
      {"nobody logged in", std::nullopt, "TARVEL_ENABLED", "AGREE", false, "data_policy_not_agree"},
      {"local consent missing", true, "", "DISAGREE", false, "data_policy_not_agree"},
      {"flag off", true, "", "AGREE", true, "back_flow_not_enabled"},
      {"agreed and enabled", true, "TARVEL_ENABLED", "AGREE", false, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.agreed) {
      LogIn(*c.agreed);
    } else {
      auth::SetCachedUserInfo(nullptr);
    }
    SetStatus({c.codebaseStatus, "", ""});
    Consent(c.sign);
    SetFlags(c.flagOff ? std::map<std::string, std::string>{{"client.backflow.enabled", "false"}}
                       : std::map<std::string, std::string>{});
    auto ask = Ask("assistant", "agent");
    ask.requestId = "start-" + std::to_string(i);
    auto reporter = startAgentBackFlow(base::Background(), ask, ws_.Path().string());
    if (c.wantSkip.empty()) {
      EXPECT_NE(reporter, nullptr);
      continue;
    }
    EXPECT_EQ(reporter, nullptr);
    auto skips = Posted("skip-back-flow", 1);
    std::vector<nlohmann::json> mine;
    for (auto& s : skips) {
      if (s["rid"] == ask.requestId) mine.push_back(s);
    }
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["event_data"]["skip_reason"], c.wantSkip);
    EXPECT_EQ(mine[0]["event_data"]["back_flow_event_type"], "back-flow-agent-finish");
    // Without a reporter the end of the turn uploads nothing.
    doAgentBackFlow(nullptr, reporter, ask, nullptr, ws_.Path().string(), std::nullopt);
  }
  EXPECT_TRUE(Posted("back-flow-agent-finish", 0).empty());
}

TEST_F(ChatTelemetryTest, BackFlowEndSkipsTurnsOutsideTheAgentModes) {
  LogIn(true);
  Consent("AGREE");
  struct Case {
    const char* name;
    std::string sessionType, mode;
    std::optional<bool> needFlag;
    bool qualifies;
  };
  const std::vector<Case> cases = {
      {"assistant edit", "assistant", "edit", std::nullopt, false},
      {"assistant edit, flag false", "assistant", "edit", false, false},
      {"assistant edit asked for back-flow", "assistant", "edit", true, true},
      {"assistant agent", "assistant", "agent", std::nullopt, true},
      {"assistant chat", "assistant", "chat", std::nullopt, true},
      {"quest in any mode", "quest", "whatever", std::nullopt, true},
      {"inline", "inline", "agent", std::nullopt, false},
  };
  size_t skipped = 0, finished = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto ask = Ask(c.sessionType, c.mode);
    ask.requestId = "end-" + std::to_string(i);
    ::kemor::util::chain::Values out;
    if (c.needFlag) out[std::string(common::KeyChatNeedBackFlow)] = *c.needFlag;
    doAgentBackFlow(nullptr, Reporter(ask), ask, &out, ws_.Path().string(), std::nullopt);
    if (c.qualifies) {
      ++finished;
      auto done = Posted("back-flow-agent-finish", finished);
      ASSERT_EQ(done.size(), finished);
      EXPECT_EQ(done.back()["rid"], ask.requestId);
      EXPECT_EQ(done.back()["event_data"]["has_chat_ask_result"], "false");
      EXPECT_EQ(done.back()["event_data"]["call_error"], "");
    } else {
      ++skipped;
      auto skips = Posted("skip-back-flow", skipped);
      ASSERT_EQ(skips.size(), skipped);
      const auto d = skips.back()["event_data"];
      EXPECT_EQ(skips.back()["rid"], ask.requestId);
      EXPECT_EQ(d["skip_reason"], "invalid_chat_mode");
      EXPECT_EQ(d["session_type"], c.sessionType);
      EXPECT_EQ(d["mode"], c.mode);
    }
  }
}

TEST_F(ChatTelemetryTest, TriggerReportCarriesTheAskAndItsPluginSettings) {
  struct Case {
    const char* name;
    std::optional<definition::PluginPayloadConfig> plugin;
    std::string wantPlugin;
  };
  definition::PluginPayloadConfig on;
  on.isEnableProjectRule = true;
  on.currentFilePath = "/w/a.go";
  const std::vector<Case> cases = {
      {"with settings", on, R"({"isEnableProjectRule":true,"isEnableAutoMemory":false,"currentFilePath":"/w/a.go"})"},
      {"without settings", std::nullopt, "null"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto ask = Ask("assistant", "agent");
    ask.requestId = "trig-" + std::to_string(i);
    ask.pluginPayloadConfig = cases[i].plugin;
    trackTriggerChat(base::Background(), ask, "/w");
    auto events = Posted("zarn_tavish_chat_trigger_info", i + 1);
    ASSERT_EQ(events.size(), i + 1);
    const auto d = events.back()["event_data"];
    EXPECT_EQ(events.back()["rid"], ask.requestId);
    EXPECT_EQ(d["session_type"], "AI_CHAT");
    EXPECT_EQ(d["chat_task"], "FREE_INPUT");
    EXPECT_EQ(d["chat_mode"], "agent");
    EXPECT_EQ(d["request_set_id"], ask.requestId);
    EXPECT_EQ(d["chat_record_id"], ask.requestId);
    EXPECT_EQ(d["workspacePath"], "/w");
    EXPECT_EQ(d["plugin_config"], cases[i].wantPlugin);
  }
}

TEST_F(ChatTelemetryTest, ContextImportListsTheAttachedProviders) {
  std::vector<definition::CustomContextProviderExtra> attached(2);
  attached[0].Identifier = "id-file";
  attached[0].Name = "file";
  attached[1].Identifier = "id-code";
  attached[1].Name = "selectedCode";
  auto ask = Ask("assistant", "agent");
  reportContextToVexum(ask, attached);
  auto events = Posted("chat-context-manual-import", 1);
  ASSERT_EQ(events.size(), 1u);
  const auto d = events[0]["event_data"];
  EXPECT_EQ(d["sessionType"], "assistant");
  EXPECT_EQ(d["chatTask"], "FREE_INPUT");
  EXPECT_EQ(nlohmann::json::parse(d["contextExtraItem"].get<std::string>()),
            nlohmann::json::parse(R"([{"identifier":"id-file","name":"file","sourceType":"system"},
                                      {"identifier":"id-code","name":"selectedCode","sourceType":"system"}])"));
}

}  // namespace
}  // namespace kemor::chat::chains
