// The coding agent's session title against the fake model service and a recording client, the consent
// marking after a model turn, and what the processor stores during a turn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent-graph/llms/llms.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/compact_fixture.h"
#include "chat/agents/coder/processor.h"
#include "chat/agents/coder/router.h"
#include "chat/agents/coder/session_title.h"
#include "chat/agents/support/memory_state.h"
#include "chat/agents/tool/common/confirm.h"
#include "chat/chains/common/context_keys.h"
#include "config/user_config.h"
#include "core/transport/fakes.h"
#include "remoting/remote_fixture.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"

namespace kemor::chat::agents::coder {
namespace {

using namespace coder::testing;
using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;
using nlohmann::json;
namespace tr = ::kemor::core::transport;
namespace db = ::kemor::storage::database;

// n characters: "é" and "a" alternating, so that bytes and characters differ.
std::string Chars(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i % 2 ? "a" : "\xc3\xa9";
  return s;
}

std::string StoredTitle(const std::string& sessionId) {
  auto s = db::ChatSessionTemplate()->GetChatSession(sessionId);
  return s ? s->sessionTitle : "<none>";
}

void StoreSession(const std::string& sessionId, const std::string& title) {
  db::ChatSession s;
  s.sessionId = sessionId;
  s.sessionTitle = title;
  s.userId = "u1";
  ASSERT_TRUE(db::ChatSessionTemplate()->InsertChatSession(s));
}

// A client whose engine-to-client requests fail.
class RefusingPeer : public tr::testing::RecordingPeer {
 public:
  base::Status Request(const base::Context& ctx, const std::string& method, const tr::RawMessage& params,
                       std::string* result, base::Duration timeout) override {
    (void)RecordingPeer::Request(ctx, method, params, result, timeout);
    return base::Fail(base::Error("timeout"));
  }
};

class SessionTitle : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    db_ = std::make_unique<ScopedChatDb>();
  }
  void TearDown() override {
    db_.reset();
    RemoteFixture::TearDown();
  }
  void AnswerTitle(const std::string& text) {
    json c{{"id", "t-id"}, {"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", "stop"}}})}};
    SseScript s;
    s.Data(FakeRemoteService::Envelope(c.dump())).Data(FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
    fake->SetModelStreamForTask("agent_summary", s);
  }
  std::vector<json> TitleRequests() {
    std::vector<json> out;
    for (const auto& r : fake->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
      out.push_back(json::parse(fake->DecodedBody(r)));
    }
    return out;
  }
  base::Context ClientCtx(std::shared_ptr<tr::testing::RecordingPeer> peer) {
    return tr::WithClient(base::Background(), tr::testing::NewClientOf(peer));
  }
  std::vector<json> Pushed(tr::testing::RecordingPeer& peer) {
    std::vector<json> out;
    for (const auto& s : peer.SentCalls()) {
      if (s.method == "session/title/update") out.push_back(json::parse(s.params.value_or("null")));
    }
    return out;
  }

  std::unique_ptr<ScopedChatDb> db_;
};

TEST_F(SessionTitle, TitleByTaskAndModelAnswer) {
  struct Case {
    const char* name;
    const char* chatTask;
    std::string modelAnswer;  // empty: the model call fails
    std::string expected;
    size_t modelCalls;
  };
  const std::string question = "how do I speed up the build";
  const Case cases[] = {
      {"61 characters are cut", "FREE_INPUT", Chars(61), Chars(57) + "...", 1},
      {"60 characters stay whole", "FREE_INPUT", Chars(60), Chars(60), 1},
      {"short answer kept as is", "FREE_INPUT", " Build speed ", " Build speed ", 1},
      {"failed call keeps the question", "FREE_INPUT", "", question, 1},
      {"other tasks take the text", "EXPLAIN_CODE", "unused", question, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->server().ClearRequests();
    if (c.modelAnswer.empty()) {
      SseScript s;
      s.Status(500, "{}");
      fake->SetModelStreamForTask("agent_summary", s);
    } else {
      AnswerTitle(c.modelAnswer);
    }
    const std::string sid = "s" + std::to_string(++n);
    StoreSession(sid, question);
    auto peer = std::make_shared<tr::testing::RecordingPeer>();
    auto st = SyncSessionTitle(ClientCtx(peer), sid, question, c.chatTask);
    ASSERT_TRUE(st) << st.error().String();
    auto pushed = Pushed(*peer);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0], json({{"sessionId", sid}, {"sessionTitle", c.expected}}));
    EXPECT_EQ(StoredTitle(sid), c.expected);
    EXPECT_EQ(TitleRequests().size(), c.modelCalls);
  }
}

TEST_F(SessionTitle, TheTitleRequestIsAOneOffAgentSummaryCall) {
  AnswerTitle("Build speed");
  StoreSession("s1", "q");
  auto peer = std::make_shared<tr::testing::RecordingPeer>();
  ASSERT_TRUE(SyncSessionTitle(ClientCtx(peer), "s1", "make the build faster", "FREE_INPUT"));
  auto reqs = TitleRequests();
  ASSERT_EQ(reqs.size(), 1u);
  const json& body = reqs[0];
  EXPECT_EQ(body["task_id"], "agent_summary");
  EXPECT_EQ(body["agent_id"], "agent_common");
  EXPECT_EQ(body["chat_task"], "QUEST_REQUIREMENT_NAMEING");
  EXPECT_EQ(body["session_type"], "chat");
  EXPECT_NE(body["session_id"], "s1");  // its own ids
  EXPECT_FALSE(body.contains("tools") && !body["tools"].empty());
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_FALSE(body["messages"][0]["content"].get<std::string>().empty());
  EXPECT_EQ(body["messages"][1]["content"], "make the build faster");
}

TEST_F(SessionTitle, RefusalsAndAFailedPush) {
  auto peer = std::make_shared<tr::testing::RecordingPeer>();
  auto noId = SyncSessionTitle(ClientCtx(peer), "", "t", "EXPLAIN_CODE");
  ASSERT_FALSE(noId);
  EXPECT_EQ(noId.error().String(), "sessionId not found");
  auto noTitle = SyncSessionTitle(ClientCtx(peer), "s1", "", "EXPLAIN_CODE");
  ASSERT_FALSE(noTitle);
  EXPECT_EQ(noTitle.error().String(), "sessionTitle not found");
  EXPECT_TRUE(Pushed(*peer).empty());

  // A client that does not take the push leaves the provisional title stored.
  StoreSession("s2", "provisional");
  auto refusing = std::make_shared<RefusingPeer>();
  auto st = SyncSessionTitle(ClientCtx(refusing), "s2", "final", "EXPLAIN_CODE");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "timeout");
  EXPECT_EQ(Pushed(*refusing).size(), 1u);
  EXPECT_EQ(StoredTitle("s2"), "provisional");
}

// ---- consent marking ----

namespace ag = ::kemor::agent_graph::definition;

class ConsentMarking : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = config::NewMemoryUserConfigManager();
    config::SetUserConfig(store_);
    ASSERT_TRUE(store_->Update("terminalRunMode", "auto"));
  }
  void TearDown() override {
    for (const char* id : {"c1", "c2", "c3"}) tool::common::RemoveToolConfirmChan(id);
    config::SetUserConfig(nullptr);
  }
  static ag::ToolCall Call(const std::string& id, const std::string& name, const std::string& args = "{}") {
    ag::ToolCall c;
    c.ID = id;
    c.Function.Name = name;
    c.Function.Arguments = args;
    return c;
  }
  static std::shared_ptr<std::vector<agent_graph::llms::Tool>> Offered(std::vector<std::string> names) {
    auto out = std::make_shared<std::vector<agent_graph::llms::Tool>>();
    for (auto& n : names) {
      auto fn = std::make_shared<agent_graph::llms::FunctionDefinition>();
      fn->Name = n;
      out->push_back({"function", fn});
    }
    return out;
  }
  static bool Marked(const ag::ToolCall& c) {
    auto it = c.Extra.find("need_user_confirm");
    return it != c.Extra.end() && it->second == true;
  }
  std::shared_ptr<config::UserConfigManager> store_;
};

TEST_F(ConsentMarking, OnlyKnownCallsNeedingConsentAreMarked) {
  ag::Message m;
  m.Role = ag::kRoleAssistant;
  m.ToolCalls = {Call("c1", "create_plan"), Call("c2", "ask_user_question"), Call("c3", "read_file")};
  // ask_user_question needs consent but was not offered by the last model call.
  EXPECT_TRUE(needUserConfirm(base::Background(), m, Offered({"create_plan", "read_file"})));
  EXPECT_TRUE(Marked(m.ToolCalls[0]));
  EXPECT_FALSE(Marked(m.ToolCalls[1]));
  EXPECT_FALSE(Marked(m.ToolCalls[2]));
  EXPECT_TRUE(tool::common::GetToolConfirmChan("c1").has_value());
  EXPECT_FALSE(tool::common::GetToolConfirmChan("c2").has_value());
  EXPECT_FALSE(m.ToolCalls[0].Extra.contains("extra_parameters"));

  // Without a last tool list every call is put to the decision.
  ag::Message again;
  again.ToolCalls = {Call("c2", "ask_user_question"), Call("c3", "read_file")};
  EXPECT_TRUE(needUserConfirm(base::Background(), again, nullptr));
  EXPECT_TRUE(Marked(again.ToolCalls[0]));
  EXPECT_FALSE(Marked(again.ToolCalls[1]));

  ag::Message none;
  none.ToolCalls = {Call("c3", "read_file")};
  EXPECT_FALSE(needUserConfirm(base::Background(), none, nullptr));
  ag::Message noCalls;
  EXPECT_FALSE(needUserConfirm(base::Background(), noCalls, nullptr));
}

TEST_F(ConsentMarking, TerminalCallsCarryTheDialogParameters) {
  ASSERT_TRUE(store_->Update("commandAllowList", ""));
  struct Case {
    const char* name;
    std::optional<bool> sandbox;
    bool hasRisk;
    bool expectedSandbox;
  };
  const Case cases[] = {
      {"no sandbox switch", std::nullopt, false, false},
      {"sandbox on", true, false, true},
      {"sandbox off, risky command", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Context ctx = base::Background();
    if (c.sandbox) ctx = base::WithValue(ctx, chains::common::CtxKeyTerminalSandboxSwitch, *c.sandbox);
    ag::Message m;
    m.ToolCalls = {Call("c1", "run_in_terminal",
                        json{{"command", "rm -rf /tmp/x"}, {"is_background", false}, {"has_risk", c.hasRisk}}.dump())};
    EXPECT_TRUE(needUserConfirm(ctx, m, Offered({"run_in_terminal"})));
    const auto& extra = m.ToolCalls[0].Extra;
    ASSERT_TRUE(Marked(m.ToolCalls[0]));
    json params = json::parse(extra.at("extra_parameters").dump());
    EXPECT_EQ(params["run_mode"], "auto");
    EXPECT_EQ(params["sandbox_enable"], c.expectedSandbox);
    // "potential_risk" is the call's own value, when the decision left one.
    auto risk = extra.find("potential_risk");
    if (risk != extra.end() && !risk->second.is_null()) {
      EXPECT_EQ(params["potential_risk"], json::parse(risk->second.dump()));
    } else {
      EXPECT_FALSE(params.contains("potential_risk")) << params.dump();
    }
  }
  // A risk value the call already carried reaches the dialog unchanged.
  ag::Message m;
  m.ToolCalls = {Call("c1", "run_in_terminal", R"({"command":"rm -rf /tmp/x","is_background":false})")};
  m.ToolCalls[0].Extra["potential_risk"] = "high";
  EXPECT_TRUE(needUserConfirm(base::Background(), m, nullptr));
  EXPECT_EQ(m.ToolCalls[0].Extra.at("extra_parameters").at("potential_risk"), m.ToolCalls[0].Extra.at("potential_risk"));
}

// ---- what the processor stores ----

class TurnStore : public ChatDbFixture {
 protected:
  void SetUp() override {
    ask_->requestId = "r1";
    ask_->sessionId = "s1";
    state_.Inputs[support::kKeyChatAskParams] = ask_;
  }
  static void StoreRecord(const std::string& extra = "", const std::string& answer = "") {
    db::ChatRecord r;
    r.sessionId = "s1";
    r.requestId = "r1";
    r.extra = extra;
    r.answer = answer;
    ASSERT_TRUE(db::ChatRecordTemplate()->InsertChat(r));
  }
  static definition::ChatRecord Stored() {
    definition::ChatRecord key;
    key.requestId = "r1";
    key.sessionId = "s1";
    auto r = db::ChatRecordTemplate()->GetChat(key);
    EXPECT_TRUE(r.has_value());
    return r ? *r : definition::ChatRecord{};
  }
  static std::vector<std::string> StoredContents() {
    std::vector<std::string> out;
    auto rows = service::SessionServiceManager()->GetChatMessageBySession("s1");
    EXPECT_TRUE(rows.has_value());
    for (const auto& r : *rows) out.push_back(json::parse(r.content).value("content", ""));
    return out;
  }
  std::shared_ptr<definition::AskParams> ask_ = std::make_shared<definition::AskParams>();
  common::CoderAgentState state_;
};

TEST_F(TurnStore, LongToolResultsAreCutOnlyAboveTheFloor) {
  const std::string notice = kTruncatedToolContentPrefix;
  const std::string big = Chars(300000);
  struct Case {
    const char* name;
    const char* role;
    int64_t maxInputTokens;
    std::string expected;
  };
  const Case cases[] = {
      {"cut under 200000", "tool", 200000, notice + Chars(200000)},
      {"whole under 100000", "tool", 100000, big},
      {"whole when it fits", "tool", 300000, big},
      {"assistant text is never cut", "assistant", 200000, big},
  };
  size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_.MaxInputTokens = c.maxInputTokens;
    ag::Message m;
    m.Role = c.role;
    m.Content = big;
    m.ToolCallID = "call";
    ASSERT_TRUE(saveMessageHistory(state_, &m, {}));
    EXPECT_EQ(m.Content, c.expected);  // the caller's message itself
    auto rows = StoredContents();
    ASSERT_EQ(rows.size(), ++stored);
    EXPECT_EQ(rows.back(), c.expected);
  }
  ag::Message empty;
  empty.Role = ag::kRoleAssistant;
  empty.Content = "empty message";
  EXPECT_TRUE(saveMessageHistory(state_, &empty, {}));
  EXPECT_TRUE(saveMessageHistory(state_, nullptr, {}));
  EXPECT_EQ(StoredContents().size(), stored);
}

TEST_F(TurnStore, AnswerAndFinishOfTheRecord) {
  updateChatRecordAnswer("r1", "s1", "ignored: no record yet");
  StoreRecord();
  updateChatRecordAnswer("r1", "s1", "first ");
  updateChatRecordAnswer("r1", "s1", "");
  updateChatRecordAnswer("r1", "s1", "second");
  EXPECT_EQ(Stored().answer, "first second");

  updateChatStatus("s1", "r1", 200, "Success");
  EXPECT_EQ(Stored().errorResult, "");
  updateChatStatus("s1", "r1", 40429, "ToolCallOverLimit");
  EXPECT_EQ(json::parse(Stored().errorResult), json({{"finishCode", 40429}, {"reason", "ToolCallOverLimit"}}));
  EXPECT_EQ(Stored().answer, "first second");
}

TEST_F(TurnStore, ContextReferencesJoinTheExtraObject) {
  struct Case {
    const char* name;
    std::string extra;
    std::string references;
    std::string expected;
  };
  const Case cases[] = {
      {"empty extra", "", R"([{"id":"f"}])", R"({"contextReference":[{"id":"f"}]})"},
      {"empty object", "{}", R"({"a":1})", R"({"contextReference":{"a":1}})"},
      {"kept keys", R"({"k":"v","contextReference":1})", "[2]", R"({"k":"v","contextReference":[2]})"},
      {"extra that is not JSON stays", "not json", "[1]", "not json"},
      {"extra that is an array stays", "[1]", "[2]", "[1]"},
      {"references that are not JSON change nothing", R"({"k":1})", "{oops", R"({"k":1})"},
      {"empty references change nothing", R"({"k":1})", "", R"({"k":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)db::ChatRecordTemplate()->DeleteChat("s1", "r1");
    StoreRecord(c.extra);
    updateChatRecordExtra("r1", "s1", c.references);
    const std::string got = Stored().extra;
    auto parsed = json::parse(got, nullptr, false);
    if (parsed.is_discarded()) {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_EQ(parsed, json::parse(c.expected));
    }
  }
  // No record: nothing is written.
  updateChatRecordExtra("missing", "s1", "[1]");
}

}  // namespace
}  // namespace kemor::chat::agents::coder
