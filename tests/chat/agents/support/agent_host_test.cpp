// The agent host: executors by request id, notices, tool-call consents and the request contexts.
#include "chat/agents/support/agent_host.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent-graph/graph/graph.h"
#include "agent-manager/server/server.h"
#include "chat/agents/agents.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/tool/common/confirm.h"
#include "support/test_agent.h"

namespace kemor::chat::agents::support {
namespace {

namespace graph = ::kemor::agent_graph::graph;
namespace confirm = ::kemor::chat::agents::tool::common;
using kemor::testing::TestAgent;

constexpr const char* kTestBuilder = "test-agent-builder";

class AgentHost : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_shared<agent_manager::server::AgentServer>();
    server_->agentManager().RegisterAgentBuilder(kTestBuilder, agent_);
    SetAgentServer(server_);
  }
  void TearDown() override { SetAgentServer(nullptr); }

  // Starts an agent under requestId and waits until it pauses before B.
  std::shared_ptr<kemor::testing::TestAgentProcessor> StartPaused(const std::string& requestId, size_t nth) {
    auto e = MakeAgent(requestId, kTestBuilder);
    EXPECT_TRUE(e.has_value()) << e.error().String();
    if (!e) return nullptr;
    EXPECT_TRUE((*e)->Run(base::Background(), std::string("go")));
    auto p = agent_->processors->At(nth);
    EXPECT_TRUE(p && p->WaitFor(graph::StatusInterruptBefore));
    return p;
  }

  std::shared_ptr<TestAgent> agent_ = std::make_shared<TestAgent>();
  std::shared_ptr<agent_manager::server::AgentServer> server_;
};

struct RecordingProcessor : NoticeProcessor {
  std::vector<StateInNotice> seen;
  base::Status ProcessNotice(const base::Context&, const StateInNotice& n) override {
    seen.push_back(n);
    return base::Ok();
  }
};

definition::ChatNotifier Resume(const std::string& requestId) {
  definition::ChatNotifier n;
  n.sessionId = "s1";
  n.requestId = requestId;
  n.processType = "Resume";
  return n;
}

TEST_F(AgentHost, WithoutAServerEveryAgentOperationFails) {
  SetAgentServer(nullptr);
  EXPECT_EQ(MakeAgent("r", kTestBuilder).error().String(), "agent server not initialized");
  EXPECT_EQ(ResumeAgentWithOriginCtx(base::Background(), "r", 1).error().String(), "agent server not initialized");
  EXPECT_EQ(CancelAgent(base::Background(), "r").error().String(), "agent server not initialized");
}

TEST_F(AgentHost, OneAgentPerRequestUntilItEnds) {
  auto p = StartPaused("req-1", 0);
  ASSERT_TRUE(p);
  auto again = MakeAgent("req-1", kTestBuilder);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().String(), "agent exists");

  ASSERT_TRUE(CancelAgent(base::Background(), "req-1"));
  EXPECT_TRUE(p->WaitFor(graph::StatusUserCanceled));
  ASSERT_TRUE(agent_->finished.Recv().has_value());
  EXPECT_EQ(server_->sessionManager().Size(), 0u);
  EXPECT_EQ(CancelAgent(base::Background(), "req-1").error().String(), "agent not exists");

  // The id is free again.
  auto next = MakeAgent("req-1", kTestBuilder);
  ASSERT_TRUE(next) << next.error().String();
  EXPECT_EQ(server_->sessionManager().GetExecutor("req-1"), *next);
}

TEST_F(AgentHost, UnregisteredBuilderFails) {
  auto e = MakeAgent("req-x", "no-such-builder");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().String(), "agent builder not registered: no-such-builder");
  EXPECT_EQ(server_->sessionManager().Size(), 0u);
}

TEST_F(AgentHost, ConcurrentMakeAgentGivesOneExecutor) {
  std::atomic<int> made{0}, exists{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      auto e = MakeAgent("req-race", kTestBuilder);
      if (e) {
        ++made;
      } else if (e.error().String() == "agent exists") {
        ++exists;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(exists.load(), 7);
}

TEST_F(AgentHost, ResumeNoticeReachesThePausedAgent) {
  auto p = StartPaused("req-r", 0);
  ASSERT_TRUE(p);
  ASSERT_TRUE(ChatNoticeProcess(base::Background(), Resume("req-r")));
  EXPECT_TRUE(p->WaitFor(graph::StatusDone));
  ASSERT_TRUE(agent_->finished.Recv().has_value());
  EXPECT_EQ(server_->sessionManager().Size(), 0u);
}

TEST_F(AgentHost, ResumeNotices) {
  struct Case {
    std::string name;
    definition::ChatNotifier notice;
    std::string error;  // empty: succeeds
  };
  auto other = Resume("");
  other.processType = "Other";
  const Case cases[] = {
      {"blank request id", Resume(""), "failed to resume agent: requestId is blank"},
      {"unknown request id", Resume("nobody"), "agent not exists"},
      {"other process type", other, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = ChatNoticeProcess(base::Background(), c.notice);
    EXPECT_EQ(s.has_value(), c.error.empty());
    if (!s) {
      EXPECT_EQ(s.error().String(), c.error);
    }
  }
}

TEST_F(AgentHost, ResumeNoticeGoesToTheProcessorOnly) {
  auto p = StartPaused("req-np", 0);
  ASSERT_TRUE(p);
  auto proc = std::make_shared<RecordingProcessor>();
  AddNoticeProcessor("req-np", proc);
  ASSERT_TRUE(ChatNoticeProcess(base::Background(), Resume("req-np")));
  ASSERT_EQ(proc->seen.size(), 1u);
  EXPECT_EQ(proc->seen[0].Type, "RESUME");
  EXPECT_EQ(proc->seen[0].SessionId, "s1");
  EXPECT_EQ(proc->seen[0].RequestId, "req-np");
  EXPECT_TRUE(proc->seen[0].Data.is_null());
  // The executor still waits before B.
  EXPECT_EQ(p->statuses.TryRecv(), std::nullopt);

  // A later processor replaces the first; after removal none is found.
  auto second = std::make_shared<RecordingProcessor>();
  AddNoticeProcessor("req-np", second);
  ASSERT_TRUE(ProcessStateInNotice(base::Background(), "req-np", StateInNotice{"s1", "req-np", "custom", 7}));
  EXPECT_EQ(proc->seen.size(), 1u);
  ASSERT_EQ(second->seen.size(), 1u);
  EXPECT_EQ(second->seen[0].Data, 7);
  RemoveNoticeProcessor("req-np");
  auto missing = ProcessStateInNotice(base::Background(), "req-np", StateInNotice{});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().String().find("agent not exists"), std::string::npos) << missing.error().String();
  ASSERT_TRUE(CancelAgent(base::Background(), "req-np"));
  EXPECT_TRUE(p->WaitFor(graph::StatusUserCanceled));
}

// Text from in-process callers is not checked for UTF-8; logging it must not throw.
TEST_F(AgentHost, NoticesWithInvalidUtf8ReachTheirProcessor) {
  auto proc = std::make_shared<RecordingProcessor>();
  AddNoticeProcessor("req-utf8", proc);
  const std::string broken = "half \xe4\xb8 and \xff";
  StateInNotice state{"s1", "req-utf8", "custom", broken};
  EXPECT_NO_THROW(EXPECT_TRUE(ProcessStateInNotice(base::Background(), "req-utf8", state)));
  auto notice = Resume("req-utf8");
  notice.data = broken;
  notice.sessionId = broken;
  EXPECT_NO_THROW(EXPECT_TRUE(ChatNoticeProcess(base::Background(), notice)));
  ASSERT_EQ(proc->seen.size(), 2u);
  EXPECT_EQ(proc->seen[0].Data, broken);
  EXPECT_EQ(proc->seen[1].SessionId, broken);
  RemoveNoticeProcessor("req-utf8");
}

TEST_F(AgentHost, ConsentReachesTheWaitingCall) {
  definition::ToolConfirmRequest req;
  req.requestId = "r1";
  req.toolCallId = "call-1";
  req.approval = true;
  req.meta = {{"answer", "yes"}};
  EXPECT_EQ(ConfirmToolCall(base::Background(), req).error().String(), "tool confirm chan not found");

  confirm::ToolConfirmChan ch(confirm::kToolConfirmChanSize);
  confirm::SetToolConfirmChan("call-1", ch);
  std::optional<definition::ToolConfirmRequest> got;
  std::thread waiter([&] {
    if (auto r = ch.Recv()) got = **r;
  });
  ASSERT_TRUE(ConfirmToolCall(base::Background(), req));
  waiter.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->approval);
  EXPECT_EQ(got->meta.at("answer"), "yes");

  // A channel nobody drains never blocks the client's request.
  ASSERT_TRUE(ConfirmToolCall(base::Background(), req));
  ASSERT_TRUE(ConfirmToolCall(base::Background(), req));
  auto full = ConfirmToolCall(base::Background(), req);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().String(), "tool confirm chan of call-1 is full or closed");
  confirm::RemoveToolConfirmChan("call-1");
  EXPECT_FALSE(confirm::GetToolConfirmChan("call-1").has_value());
  EXPECT_EQ(ConfirmToolCall(base::Background(), req).error().String(), "tool confirm chan not found");
}

TEST(AgentBuilders, BuildersThatCannotBeMadeAreSkipped) {
  agent_manager::server::AgentManager manager;
  auto ok = std::make_shared<TestAgent>();
  const std::vector<AgentBuilderEntry> entries = {
      {"ok", [ok]() -> base::Result<BuilderPtr> { return ok; }},
      {"missing", []() -> base::Result<BuilderPtr> { return base::Fail("not available"); }},
      {"null", []() -> base::Result<BuilderPtr> { return BuilderPtr(); }},
      {"no maker", nullptr},
  };
  EXPECT_EQ(RegisterAgentBuilders(manager, entries), 1u);
  EXPECT_EQ(manager.Builder("ok"), ok);
  EXPECT_EQ(manager.Builder("missing"), nullptr);
  EXPECT_EQ(manager.Builder("null"), nullptr);
  EXPECT_EQ(manager.Builder("no maker"), nullptr);
}

TEST(AgentBuilders, InitializeInstallsAServerWithTheAvailableBuilders) {
  SetAgentServer(nullptr);
  Initialize();
  auto server = GetAgentServer();
  ASSERT_TRUE(server);
  const auto& table = AgentBuilderTable();
  ASSERT_EQ(table.size(), 17u);
  EXPECT_EQ(table.front().Id, "common-dev-agent-builder");
  EXPECT_EQ(table.back().Id, "quest-plan-agent");
  for (const auto& e : table) {
    SCOPED_TRACE(e.Id);
    EXPECT_EQ(server->agentManager().Builder(e.Id) != nullptr, e.Make().has_value());
  }
  EXPECT_TRUE(MakeAgent("r", "common-dev-agent-builder").has_value());
  EXPECT_FALSE(MakeAgent("r", "design-agent").has_value());
  SetAgentServer(nullptr);
}

}  // namespace
}  // namespace kemor::chat::agents::support
