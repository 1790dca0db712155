// The simple agent state, the synchronous run with its cancel watcher, and the notice processor's
// registration for one run.
#include "chat/agents/prebuild/common/agent.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "agent-manager/executor/executor.h"
#include "base/test_wait.h"
#include "core/errors/errors.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::prebuild::common {
namespace {

using namespace std::chrono_literals;
namespace ex = ::kemor::agent_manager::executor;

TEST(SimpleAgentState, CloneSharesTheStateAndInputsKeepOnlyTextKeys) {
  auto s = std::make_shared<SimpleAgentState>();
  s->Inputs = std::make_shared<AgentInputs>();
  s->Inputs->Store(std::string("a"), 1);
  s->Inputs->Store(int64_t{7}, std::string("seven"));
  auto clone = std::dynamic_pointer_cast<SimpleAgentState>(s->Clone());
  ASSERT_EQ(clone, s);
  clone->IncrLLMCallCount();
  EXPECT_EQ(s->GetLLMCallCount(), 1);

  auto in = s->ToChainInput();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(std::any_cast<int>(in.at("a")), 1);
  EXPECT_EQ(s->FromChainOutput({{"x", 1}}), nullptr);
  EXPECT_TRUE(SimpleAgentState{}.ToChainInput().empty());
}

TEST(SimpleAgentState, AskParamsOnlyFromTheirOwnType) {
  SimpleAgentState s;
  EXPECT_EQ(s.GetAskParams(), nullptr);
  s.Inputs = std::make_shared<AgentInputs>();
  s.Inputs->Store(std::string(support::kKeyChatAskParams), std::string("not an ask"));
  EXPECT_EQ(s.GetAskParams(), nullptr);
  auto ask = std::make_shared<definition::AskParams>();
  ask->requestId = "r1";
  s.Inputs->Store(std::string(support::kKeyChatAskParams), ask);
  EXPECT_EQ(s.GetAskParams(), ask);
}

TEST(SimpleAgentState, CountersAndTokenTotals) {
  SimpleAgentState s;
  EXPECT_EQ(s.IncrLLMCallCount(), 1);
  EXPECT_EQ(s.IncrLLMCallCount(), 2);
  EXPECT_EQ(s.ResetLLMCallCount(), 0);
  EXPECT_EQ(s.GetLLMCallCount(), 0);
  s.AddTokenUsage({1, 2, 3, 4, 5});
  s.AddTokenUsage({10, 20, 30, 40, 50});
  auto u = s.GetTokenUsage();
  EXPECT_EQ(u.CompletionTokens, 11);
  EXPECT_EQ(u.PromptTokens, 22);
  EXPECT_EQ(u.TotalTokens, 33);
  EXPECT_EQ(u.CachedTokens, 44);
  EXPECT_EQ(u.ReasoningTokens, 55);
}

TEST(SimpleAgentState, SessionUpdateTagNamesTheSubAgentAndTheParentCall) {
  RuntimeMeta m;
  m.SessionId = "s";
  m.RequestId = "r";
  m.ParentToolCallId = "c";
  auto tag = SessionUpdateTag(m);
  EXPECT_EQ(tag, (KitJson{{"ai-coding/sub-session-id", "s"},
                          {"ai-coding/sub-request-id", "r"},
                          {"ai-coding/parent-tool-call-id", "c"}}));
}

// An executor whose run blocks until it is cancelled, or returns at once.
class FakeExecutor : public ex::Executor {
 public:
  explicit FakeExecutor(bool block) : block_(block) {}
  base::Status Cancel(const base::Context&) override {
    std::lock_guard l(mu_);
    ++cancels;
    cv_.notify_all();
    return base::Ok();
  }
  base::Status Resume(const base::Context&, std::any) override { return base::Ok(); }
  base::Status ResumeSync(const base::Context&, std::any) override { return base::Ok(); }
  base::Status ResumeSyncWithOriginCtx(const base::Context&, std::any) override { return base::Ok(); }
  base::Status ResumeWithOriginCtx(const base::Context&, std::any) override { return base::Ok(); }
  base::Status Run(const base::Context&, std::any) override { return base::Ok(); }
  base::Status RunSync(const base::Context&, std::any) override { return base::Ok(); }
  base::Result<graph::StatePtr> RunSyncWithOutput(const base::Context&, std::any) override {
    std::unique_lock l(mu_);
    running = true;
    if (block_) cv_.wait(l, [&] { return cancels > 0; });
    return std::make_shared<SimpleAgentState>();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int cancels = 0;
  bool running = false;

 private:
  bool block_;
};

TEST(AgentRun, ContextEndingDuringTheRunCancelsOnceAndARunEndingFirstIsLeftAlone) {
  {
    auto exec = std::make_shared<FakeExecutor>(true);
    Agent agent{exec};
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto run = std::async(std::launch::async, [&, c = ctx] { return agent.Run(c, {}); });
    ASSERT_TRUE(base::testing::Eventually([&] {
      std::lock_guard l(exec->mu_);
      return exec->running;
    }));
    cancel();
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(run.get());
    EXPECT_EQ(exec->cancels, 1);
  }
  {
    auto exec = std::make_shared<FakeExecutor>(false);
    Agent agent{exec};
    auto [ctx, cancel] = base::WithCancel(base::Background());
    EXPECT_TRUE(agent.Run(ctx, {}));
    cancel();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(exec->cancels, 0);
  }
}

TEST(NoticeProcessorTest, AFullQueueWaitsOnlyWhileTheSenderLives) {
  NoticeProcessor p(1);
  ASSERT_TRUE(p.ProcessNotice(base::Background(), {"s", "r", "RESUME", nullptr}));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20ms);
  auto full = p.ProcessNotice(ctx, {"s", "r", "RESUME", nullptr});
  EXPECT_FALSE(full);
  auto got = p.StateInChan.TryRecv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Type, "RESUME");
}

TEST(NoticeProcessorTest, RegisteredOnlyWhileItsRunLasts) {
  auto exec = std::make_shared<FakeExecutor>(false);
  Agent agent{exec};
  auto p = std::make_shared<NoticeProcessor>(1);
  ASSERT_TRUE(RunWithNoticeProcessor(agent, base::Background(), "req-run", p, {}));
  auto late = support::ProcessStateInNotice(base::Background(), "req-run", {"s", "req-run", "RESUME", nullptr});
  ASSERT_FALSE(late);
  auto [u, ok] = core::errors::IsUnifiedError(late.error());
  ASSERT_TRUE(ok);
  EXPECT_EQ(u->Code, 41404);
  EXPECT_EQ(u->Message, "agent not exists");
  // A sender that still held the processor is refused, never left waiting.
  EXPECT_FALSE(p->ProcessNotice(base::Background(), {"s", "req-run", "RESUME", nullptr}));

  // A processor registered by a later run under the same id stays.
  auto other = std::make_shared<NoticeProcessor>(1);
  support::AddNoticeProcessor("req-run", other);
  support::RemoveNoticeProcessorIf("req-run", p);
  EXPECT_TRUE(support::ProcessStateInNotice(base::Background(), "req-run", {"s", "req-run", "RESUME", nullptr}));
  support::RemoveNoticeProcessor("req-run");
}

}  // namespace
}  // namespace kemor::chat::agents::prebuild::common
