// The reusable nodes on their own: state checks, transcript seeding, the token nodes with the least
// compactor, consent marks, the tool turn without a chat context, the manual wait, the inbox nodes on a
// fake clock, and the graph's routing helpers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "agent-graph/memory/memory.h"
#include "agent-graph/tool/invokable.h"
#include "base/clock.h"
#include "chat/agents/prebuild/common/agent.h"
#include "chat/agents/prebuild/common/nodes/tool_nodes.h"
#include "chat/agents/prebuild/interactive/interactive.h"
#include "chat/agents/tool/common/confirm.h"
#include "chat/chains/common/context_keys.h"
#include "chat/experts/messaging/inbox.h"
#include "core/errors/errors.h"
#include "definition/chat_ask_records.h"
#include "support/test_util.h"

namespace kemor::chat::agents::prebuild::common::nodes {
namespace {

using namespace std::chrono_literals;
namespace ag = ::kemor::agent_graph::definition;
namespace kit = ::kemor::agent_graph::tool;
namespace mem = ::kemor::agent_graph::memory;
namespace msg = ::kemor::chat::experts::messaging;
namespace errs = ::kemor::core::errors;
using json = nlohmann::json;

class NamedTool : public kit::InvokableTool {
 public:
  explicit NamedTool(std::string name, std::shared_ptr<ag::Schema> schema = nullptr, ag::Json raw = nullptr)
      : name_(std::move(name)), schema_(std::move(schema)), raw_(std::move(raw)) {}
  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context&) const override {
    auto i = std::make_shared<kit::ToolInfo>();
    i->Name = name_;
    i->Parameters = schema_;
    i->RawParameters = raw_;
    return i;
  }
  kit::InvokeResult Invoke(const base::Context&, const std::shared_ptr<kit::ToolInput>&,
                           const std::vector<kit::Option>&) const override {
    auto out = std::make_shared<kit::ToolOutput>();
    out->Content = name_ + " ok";
    return {out, std::nullopt};
  }

 private:
  std::string name_;
  std::shared_ptr<ag::Schema> schema_;
  ag::Json raw_;
};

std::shared_ptr<SimpleAgentState> NewState(bool withMeta = true, bool tokenLimited = true) {
  auto s = std::make_shared<SimpleAgentState>();
  s->Inputs = std::make_shared<AgentInputs>();
  s->ShortTermMemory = tokenLimited ? std::static_pointer_cast<mem::ShortTermMemory>(mem::NewTokenLimitedMemory(100000, "m"))
                                    : std::static_pointer_cast<mem::ShortTermMemory>(mem::NewBaseShortTermMemory(nullptr));
  if (withMeta) {
    s->RuntimeMeta = std::make_shared<RuntimeMeta>();
    s->RuntimeMeta->SessionId = "s1";
    s->RuntimeMeta->RequestId = "r1";
  }
  return s;
}

ag::ToolCall Call(const std::string& id, const std::string& name, const std::string& args = "{}") {
  ag::ToolCall c;
  c.ID = id;
  c.Type = "function";
  c.Function.Name = name;
  c.Function.Arguments = args;
  return c;
}

void AddAssistant(SimpleAgentState& s, std::vector<ag::ToolCall> calls) {
  auto m = std::make_shared<ag::Message>();
  m->Role = ag::kRoleAssistant;
  m->ToolCalls = std::move(calls);
  s.ShortTermMemory->AddMessage(m);
}

// A graph state that is not an agent state.
struct OtherState : graph::State {
  graph::StatePtr Clone() const override { return nullptr; }
  graph::StatePtr FromChainOutput(const std::map<std::string, std::any>&) const override { return nullptr; }
  std::map<std::string, std::any> ToChainInput() const override { return {}; }
};

TEST(ReusableNodes, WrongStateKind) {
  struct Case {
    const char* name;
    std::shared_ptr<graph::NodeRunnable> node;
    bool unified;  // {500, "convert state to SimpleAgentState error"}
  };
  const Case cases[] = {
      {"InitNode", std::make_shared<InitNode>(), false},
      {"TokenCheckNode", std::make_shared<TokenCheckNode>(), false},
      {"LLMNode", std::make_shared<LLMNode>(), false},
      {"ForceFinishLLMNode", std::make_shared<ForceFinishLLMNode>(), false},
      {"TokenOverLimitNode", std::make_shared<TokenOverLimitNode>(), false},
      {"ToolNeedConfirmNode", std::make_shared<ToolNeedConfirmNode>(), false},
      {"ToolNode", std::make_shared<ToolNode>(), false},
      {"ReadInboxNode", std::make_shared<ReadInboxNode>(), false},
      {"WaitInboxNode", std::make_shared<WaitInboxNode>(), false},
      {"ToolOverLimitNode", std::make_shared<ToolOverLimitNode>(), true},
      {"ManualConfirmNode", std::make_shared<ManualConfirmNode>(), true},
  };
  for (const auto& c : cases) {
    auto out = c.node->Stream(base::Background(), std::make_shared<OtherState>());
    ASSERT_FALSE(out) << c.name;
    auto [u, ok] = errs::IsUnifiedError(out.error());
    EXPECT_EQ(ok, c.unified) << c.name;
    if (c.unified) {
      EXPECT_EQ(u->Code, 500) << c.name;
      EXPECT_EQ(u->Message, "convert state to SimpleAgentState error") << c.name;
    } else {
      EXPECT_EQ(out.error().String(), "convert state to BaseAgentState error") << c.name;
    }
  }
  // The finish node does not look at the state's kind.
  EXPECT_TRUE(FinishNode{}.Stream(base::Background(), std::make_shared<OtherState>()));
}

TEST(ReusableNodes, ConvertToModelToolParamKeepsRawSchemasAsTheyAre) {
  auto schema = std::make_shared<ag::Schema>();
  schema->Type = "object";
  schema->Properties["path"].Type = "string";
  schema->Properties["explanation"].Type = "string";
  schema->Required = {"path", "explanation"};
  ag::Json raw{{"type", "object"}, {"properties", {{"explanation", {{"type", "string"}}}}}};
  auto defs = ConvertToModelToolParam(base::Background(),
                                      {std::make_shared<NamedTool>("a", schema), std::make_shared<NamedTool>("b", nullptr, raw)});
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].Type, "function");
  EXPECT_FALSE(defs[0].Function->Parameters["properties"].contains("explanation"));
  EXPECT_EQ(defs[0].Function->Parameters["required"], ag::Json::array({"path"}));
  EXPECT_EQ(defs[1].Function->Parameters, raw);
  EXPECT_FALSE(defs[1].Function->Strict);
}

TEST(ReusableNodes, InitNodeOrderTagsAndStoreFailure) {
  ag::Message sys{.Role = "system", .Content = "sys"};
  ag::Message user{.Role = "user", .Content = "hi"};
  auto hist = std::make_shared<ag::Message>(ag::Message{.Role = "assistant", .Content = "before"});
  {
    auto s = NewState(false);
    InitNode n;
    n.SystemMessage = &sys;
    n.UserMessage = &user;
    n.HistoryMessages = {hist};
    n.StoreMessage = true;  // no ids: nothing is stored
    ASSERT_TRUE(n.Stream(base::Background(), s));
    auto& m = s->ShortTermMemory->Messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0]->Content, "sys");
    EXPECT_EQ(m[1]->Content, "before");
    EXPECT_EQ(m[2]->Content, "hi");
    EXPECT_FALSE(m[2]->Extra.contains("sessionUpdateMeta"));
  }
  {
    // With ids and no chat database the store fails and so does the node.
    auto s = NewState(true);
    InitNode n;
    n.UserMessage = &user;
    n.StoreMessage = true;
    EXPECT_FALSE(n.Stream(base::Background(), s));
    ASSERT_EQ(s->ShortTermMemory->Messages().size(), 1u);
    EXPECT_TRUE(s->ShortTermMemory->Messages()[0]->Extra.contains("sessionUpdateMeta"));
  }
}

TEST(ReusableNodes, TokenNodes) {
  {
    // Not token-limited: the check fails, is logged, and the run goes on with the transcript as it was.
    auto s = NewState(true, false);
    AddAssistant(*s, {});
    auto out = TokenCheckNode{}.Stream(base::Background(), s);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, s);
    EXPECT_EQ(s->ShortTermMemory->Messages().size(), 1u);
  }
  {
    // Each pass counts before it compacts; here the compaction itself fails (no prompt texts or model in this
    // program: the socket test of the interactive agent covers compactions that succeed), so the count error
    // shows that the fourth pass never reaches the compaction.
    auto s = NewState();
    AddAssistant(*s, {});
    TokenOverLimitNode n;
    for (int pass = 1; pass <= 3; ++pass) {
      s->RuntimeMeta->InputTokenOverLimit = true;
      auto out = n.Stream(base::Background(), s);
      ASSERT_FALSE(out) << pass;
      EXPECT_EQ(out.error().String().find("token over limit after"), std::string::npos) << out.error().String();
      EXPECT_FALSE(s->RuntimeMeta->InputTokenOverLimit);
      EXPECT_EQ(s->RuntimeMeta->TokenOverLimitCount, pass);
    }
    auto fourth = n.Stream(base::Background(), s);
    ASSERT_FALSE(fourth);
    auto [u, ok] = errs::IsUnifiedError(fourth.error());
    ASSERT_TRUE(ok);
    EXPECT_EQ(u->Code, 500);
    EXPECT_EQ(u->Message, "token over limit after multiple compact attempts, count=4");
  }
  {
    // Without runtime meta there is no count to exceed.
    auto s = NewState(false);
    for (int pass = 0; pass < 5; ++pass) {
      auto out = TokenOverLimitNode{}.Stream(base::Background(), s);
      if (!out) EXPECT_EQ(out.error().String().find("token over limit after"), std::string::npos) << pass;
    }
  }
}

TEST(ReusableNodes, ForceFinishWithoutPromptAsksNothing) {
  auto s = NewState();
  ForceFinishLLMNode n;
  ASSERT_TRUE(n.Stream(base::Background(), s));
  EXPECT_TRUE(s->ShortTermMemory->Messages().empty());
  EXPECT_EQ(s->GetLLMCallCount(), 0);
}

TEST(ReusableNodes, ToolNeedConfirmJudgesEveryCallThatWillRun) {
  const std::string dangerous = R"({"command":"rm -rf /tmp/x","is_background":false})";
  auto run = [&](std::optional<ToolList> tools, std::vector<ag::ToolCall> calls, const base::Context& ctx) {
    auto s = NewState();
    AddAssistant(*s, std::move(calls));
    ToolNeedConfirmNode n;
    n.Tools = std::move(tools);
    EXPECT_TRUE(n.Stream(ctx, s));
    return s->ShortTermMemory->Messages().back()->ToolCalls;
  };
  auto marked = [](const ag::ToolCall& c) { return c.Extra.contains("need_user_confirm"); };
  namespace tc = ::kemor::chat::agents::tool::common;
  {
    auto calls = run(ToolList{std::make_shared<NamedTool>("read_file")},
                     {Call("n1", "ask_user_question"), Call("n2", "mcp_fs_write"), Call("n3", "CallMcpTool")},
                     base::Background());
    EXPECT_FALSE(marked(calls[0]));  // not offered, not MCP: refused when it runs, never asked
    EXPECT_FALSE(tc::GetToolConfirmChan("n1"));
    EXPECT_TRUE(marked(calls[1]));  // MCP tools are asked for unless the user lets them run
    EXPECT_TRUE(marked(calls[2]));
    auto ch = tc::GetToolConfirmChan("n2");
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->Capacity(), 2u);
    tc::RemoveToolConfirmChan("n2");
    tc::RemoveToolConfirmChan("n3");
  }
  {
    auto calls = run(ToolList{}, {Call("e1", "ask_user_question")}, base::Background());
    EXPECT_FALSE(marked(calls[0]));
    calls = run(std::nullopt, {Call("e2", "ask_user_question"), Call("e3", "read_file")}, base::Background());
    EXPECT_TRUE(marked(calls[0]));
    EXPECT_FALSE(marked(calls[1]));
    tc::RemoveToolConfirmChan("e2");
  }
  {
    auto calls = run(std::nullopt, {Call("t1", "run_in_terminal", dangerous)}, base::Background());
    ASSERT_TRUE(marked(calls[0]));
    const auto& extra = calls[0].Extra.at("extra_parameters");
    EXPECT_EQ(extra["run_mode"], "askEveryTime");
    EXPECT_EQ(extra["sandbox_enable"], false);
    EXPECT_EQ(extra.contains("potential_risk"), calls[0].Extra.contains("potential_risk"));
    auto sandboxCtx = base::WithValue(base::Background(), ::kemor::chat::chains::common::CtxKeyTerminalSandboxSwitch, true);
    calls = run(std::nullopt, {Call("t2", "run_in_terminal", dangerous)}, sandboxCtx);
    EXPECT_EQ(calls[0].Extra.at("extra_parameters")["sandbox_enable"], true);
    tc::RemoveToolConfirmChan("t1");
    tc::RemoveToolConfirmChan("t2");
  }
}

TEST(ReusableNodes, ToolNodeWithoutChatContextOrStore) {
  auto s = NewState();
  AddAssistant(*s, {Call("c1", "read_file"), Call("c2", "nope")});
  ToolNode n;
  n.Tools = {std::make_shared<NamedTool>("read_file")};
  ASSERT_TRUE(n.Stream(base::Background(), s));
  const auto& m = s->ShortTermMemory->Messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1]->ToolCallID, "c1");
  EXPECT_EQ(m[1]->Content, "read_file ok");
  EXPECT_EQ(m[2]->ToolCallID, "c2");
  EXPECT_EQ(m[2]->Extra.at("toolCallResult").at("errorCode"), 40404);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(m[i]->Extra.contains("toolCallResult")) << i;
    EXPECT_TRUE(m[i]->Extra.contains("sessionUpdateMeta")) << i;
  }
}

TEST(ReusableNodes, ManualConfirmWaitsForTheNotice) {
  auto withAsk = [](std::shared_ptr<SimpleAgentState> s) {
    auto ask = std::make_shared<definition::AskParams>();
    ask->requestId = "r1";
    ask->sessionId = "s1";
    s->Inputs->Store(std::string(support::kKeyChatAskParams), ask);
    return s;
  };
  auto code500 = [](const base::Result<graph::StatePtr>& r, const std::string& text) {
    ASSERT_FALSE(r);
    auto [u, ok] = errs::IsUnifiedError(r.error());
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(u->Code, 500);
    EXPECT_EQ(u->Message, text);
  };
  ManualConfirmNode n;
  {
    auto s = NewState();  // code 0: passes at once
    ASSERT_TRUE(n.Stream(base::Background(), s));
  }
  {
    auto s = NewState();
    s->RuntimeMeta->ManualConfirmErrorCode = 500;
    code500(n.Stream(base::Background(), s), "ask params not found");
    withAsk(s);
    code500(n.Stream(base::Background(), s), "agent_state_in_chan channel not initialized");
    s->Inputs->Store(std::string(kKeyAgentStateInChan), 42);
    code500(n.Stream(base::Background(), s), "agent_state_in_chan channel invalid type");
  }
  struct Case {
    const char* name;
    int64_t code;
    std::string notice;  // "" : the context ends instead
    int64_t codeAfter;
    int64_t countAfter;
  };
  const Case cases[] = {
      {"resume after the call limit resets the count", kToolCallOverLimitCode, "RESUME", 0, 0},
      {"resume after a model error keeps the count", 500, "RESUME", 0, 2},
      {"another notice keeps the code", 500, "OTHER", 500, 2},
      {"cancelled wait keeps the code, no error", 40429, "", 40429, 2},
  };
  for (const auto& c : cases) {
    auto s = withAsk(NewState());
    NoticeChan q(1);
    s->Inputs->Store(std::string(kKeyAgentStateInChan), q);
    s->RuntimeMeta->ManualConfirmErrorCode = c.code;
    s->LLMCallCount = 2;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto run = std::async(std::launch::async, [&, cx = ctx] { return n.Stream(cx, s); });
    EXPECT_NE(run.wait_for(20ms), std::future_status::ready) << c.name;
    if (c.notice.empty()) {
      cancel();
    } else {
      ASSERT_TRUE(q.Send(support::StateInNotice{"s1", "r1", c.notice, nullptr})) << c.name;
    }
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready) << c.name;
    EXPECT_TRUE(run.get()) << c.name;
    EXPECT_EQ(s->RuntimeMeta->ManualConfirmErrorCode, c.codeAfter) << c.name;
    EXPECT_EQ(s->LLMCallCount, c.countAfter) << c.name;
  }
  {
    auto s = NewState();
    ASSERT_TRUE(ToolOverLimitNode{}.Stream(base::Background(), s));
    EXPECT_EQ(s->RuntimeMeta->ManualConfirmErrorCode, 40429);
  }
}

class InboxNodes : public ::testing::Test {
 protected:
  void TearDown() override { base::SetClock(nullptr); }
  msg::InboxMessage Message(const std::string& id) {
    msg::InboxMessage m;
    m.MessageId = id;
    m.From = "leader";
    m.Text = "text " + id;
    m.Summary = "t" + id;
    m.Timestamp = "2026-12-17T10:00:00Z";
    return m;
  }
  kemor::testing::TempDir dir_{"kinboxnodes"};
  std::shared_ptr<msg::InboxManager> inbox_ = msg::NewInboxManager(chat::experts::TeamStorage(dir_.Path().string()));
};

TEST_F(InboxNodes, ReadAppendsEveryUnreadMessageInOrder) {
  for (const char* id : {"1", "2", "3"}) ASSERT_TRUE(inbox_->inboxStore->Append("w", Message(id)));
  auto s = NewState();
  ReadInboxNode n;
  n.InboxManager = inbox_;
  n.TeamId = "w";
  n.StoreMessage = true;  // no chat database: the failure is logged and the rest goes on
  ASSERT_TRUE(n.Stream(base::Background(), s));
  const auto& m = s->ShortTermMemory->Messages();
  ASSERT_EQ(m.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m[i]->Role, "user");
    EXPECT_EQ(m[i]->Content, msg::BuildContextFromMessages(Message(std::to_string(i + 1))));
  }
  EXPECT_FALSE(*inbox_->inboxStore->HasUnread("w"));
  ASSERT_TRUE(ReadInboxNode{}.Stream(base::Background(), s));  // no inbox: unchanged
  EXPECT_EQ(s->ShortTermMemory->Messages().size(), 3u);
}

TEST_F(InboxNodes, WaitPollsOnItsPeriodUntilTheTimeOut) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto waitFor = [&](int64_t timeoutMs, const std::function<void()>& during, int advances) {
    WaitInboxNode n;
    n.InboxManager = inbox_;
    n.TeamId = "w";
    n.TimeoutMs = timeoutMs;
    auto s = NewState();
    const auto start = clock->Now();
    auto run = std::async(std::launch::async, [&] { return n.Stream(base::Background(), s); });
    for (int i = 0; i < advances && run.wait_for(0s) != std::future_status::ready; ++i) {
      EXPECT_TRUE(clock->WaitForTimers(1, 5s));
      if (i == 0 && during) during();
      clock->Advance(10s);
      // The poll's ticker re-arms at once, so nothing outside shows when the node has taken the tick: give it
      // ample real time before the clock moves again (a slow machine would otherwise see a second tick).
      (void)run.wait_for(300ms);
    }
    EXPECT_EQ(run.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(run.get());
    return std::chrono::duration_cast<std::chrono::seconds>(clock->Now() - start).count();
  };
  // 5 s time-out, 10 s period: one test after 10 s, then the time-out.
  EXPECT_EQ(waitFor(5000, nullptr, 5), 10);
  // Defaults: 120 s, tested every 10 s.
  EXPECT_EQ(waitFor(0, nullptr, 20), 120);
  // A message that arrives ends the wait at the next poll.
  EXPECT_EQ(waitFor(60000, [&] { ASSERT_TRUE(inbox_->inboxStore->Append("w", Message("9"))); }, 20), 10);
  // Already unread: no wait at all.
  EXPECT_EQ(waitFor(60000, nullptr, 0), 0);
}

TEST(InteractiveGraph, ConfigAndSendMessageDetection) {
  auto none = interactive::NewAgent(base::Background(), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "config is nil");

  auto msgOf = [](const std::string& role, std::vector<std::string> names) {
    auto m = std::make_shared<ag::Message>();
    m->Role = role;
    for (const auto& n : names) m->ToolCalls.push_back(Call("x", n));
    return m;
  };
  struct Case {
    const char* name;
    std::vector<ag::MessagePtr> messages;
    bool sent;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"last tool turn sent", {msgOf("assistant", {"read_file", "SendMessage"}), msgOf("tool", {})}, true},
      {"newest tool turn decides", {msgOf("assistant", {"SendMessage"}), msgOf("assistant", {"read_file"})}, false},
      {"answers without calls are passed over", {msgOf("assistant", {"SendMessage"}), msgOf("assistant", {}), msgOf("user", {"SendMessage"})}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(interactive::lastToolWasSendMessage(c.messages), c.sent) << c.name;
}

}  // namespace
}  // namespace kemor::chat::agents::prebuild::common::nodes
