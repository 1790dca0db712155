// Compaction before a model turn: nothing below the threshold, taking over a finished background result,
// waiting for a running one on a fake clock, the synchronous summary and the forced second pass, and the
// status pushes the client gets.
#include "chat/agents/coder/node/compact_before_turn.h"

#include "base/test_wait.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "base/clock.h"
#include "chat/agents/coder/compact_fixture.h"
#include "core/transport/fakes.h"
#include "definition/request_keys.h"
#include "remoting/remote_fixture.h"

namespace kemor::chat::agents::coder::node {
namespace {

using namespace coder::testing;
using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;
using nlohmann::json;
using namespace std::chrono_literals;
namespace transport = ::kemor::core::transport;

// Distinct words, so that the text counts many tokens.
std::string Words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "word" + std::to_string(i * 7919 % 100003) + " ";
  return s;
}

class BeforeTurn : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    db_ = std::make_unique<ScopedChatDb>();
    peer_ = std::make_shared<transport::testing::RecordingPeer>();
    client_ = transport::NewIPCClient();
    client_->Bind(peer_);
    Record("sess-1", "req-1", 10);
    Row("sess-1", "req-1", "cur-u", *Msg("user", "again"), 10);
    Row("sess-1", "req-1", "cur-a", *Msg("assistant", "working"), 11);
  }
  void TearDown() override {
    base::SetClock(nullptr);
    db_.reset();
    RemoteFixture::TearDown();
  }

  base::Context Ctx() {
    definition::AskParams ask;
    ask.requestId = "req-1";
    ask.sessionId = "sess-1";
    auto ctx = base::WithValue(base::Background(), definition::kContextKeyChatAskParams, ask);
    return transport::WithClient(ctx, client_);
  }
  // A conversation far above 0.9 of 2000 tokens whose bulk is one tool result.
  common::CoderAgentState State() {
    common::CoderAgentState s;
    s.ShortTermMemory = Memory(2000, {Msg("system", "sys"), Msg("user", "q"), AssistantCalling("", {"c1"}),
                                      ToolMsg("c1", "read_file", Words(3000)), Msg("user", "again")});
    return s;
  }
  // The compaction pushes the client got; they arrive over the socket, so wait for `want` of them.
  std::vector<std::string> Pushes(size_t want = 0) {
    (void)::kemor::base::testing::Eventually([&] {
      size_t n = 0;
      for (const auto& s : peer_->SentCalls()) n += s.method == "context/compact/sync";
      return n >= want;
    }, std::chrono::seconds(5));
    std::vector<std::string> out;
    for (const auto& s : peer_->SentCalls()) {
      if (s.method != "context/compact/sync") continue;
      auto j = json::parse(*s.params);
      EXPECT_EQ(j["sessionId"], "sess-1");
      EXPECT_EQ(j["requestId"], "req-1");
      out.push_back(j["status"].get<std::string>() + (j.contains("errorMessage") ? ":" + j["errorMessage"].get<std::string>() : ""));
    }
    return out;
  }
  Messages Run(common::CoderAgentState& s) {
    return CompactBeforeModelTurn(Ctx(), s, "sess-1", "req-1", {}, 0, ::kemor::memory::stm::ConversationInfo{});
  }
  size_t ModelRequests() {
    return fake->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation").size();
  }
  static bool IsDigest(const Messages& msgs) {
    for (const auto& m : msgs) {
      for (const auto& p : m->MultiContent) {
        if (p.Text.find("<previous_tool_call>") != std::string::npos) return true;
      }
    }
    return false;
  }

  std::unique_ptr<ScopedChatDb> db_;
  std::shared_ptr<transport::testing::RecordingPeer> peer_;
  std::shared_ptr<transport::Client> client_;
};

TEST_F(BeforeTurn, BelowThresholdNothingHappens) {
  common::CoderAgentState s;
  s.ShortTermMemory = Memory(200000, {Msg("system", "sys"), Msg("user", "q")});
  auto before = s.ShortTermMemory->Messages();
  EXPECT_EQ(Run(s), before);
  EXPECT_TRUE(Pushes().empty());
  EXPECT_FALSE(s.CompactState.CompactedInThisSession);
}

TEST_F(BeforeTurn, FinishedBackgroundResultIsTakenOverOnce) {
  ag::Message summary;
  summary.Role = "user";
  summary.Content = "summary of before";
  summary.ResponseMeta.Usage.PromptTokens = 9000;
  summary.ResponseMeta.Usage.CompletionTokens = 50;
  Record("sess-1", "req-0", 1);
  Row("sess-1", "req-0", "old-u", *Msg("user", "q"), 1);
  Row("sess-1", "req-0", "c1", *Msg("assistant", "a"), 2, ag::Json(std::vector<ag::Message>{summary}).dump(), 123);
  auto s = State();
  s.CompactState.HasUnconsumedResult = true;
  s.CompactState.AsyncCompactMessageId = "c1";
  auto out = Run(s);
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"running", "success"}));
  EXPECT_EQ(RowById("c1").summaryModified, 0);
  EXPECT_EQ(RowById("cur-a").summaryTrigger, 1);
  ASSERT_EQ(out.size(), 4u);  // system, the summary, then the current request's two messages
  EXPECT_EQ(out[0]->Content, "sys");
  EXPECT_EQ(out[1]->Content, "summary of before");
  EXPECT_EQ(out[3]->Content, "working");
  EXPECT_FALSE(s.CompactState.HasUnconsumedResult);
  EXPECT_TRUE(s.CompactState.AsyncCompactMessageId.empty());
  EXPECT_TRUE(s.CompactState.CompactedInThisSession);
  EXPECT_EQ(s.CompactState.LastCompactorType, "LLM");
  EXPECT_EQ(ModelRequests(), 0u);
}

TEST_F(BeforeTurn, EmptyRebuiltHistoryKeepsTheConversationAndFails) {
  auto s = State();
  s.CompactState.HasUnconsumedResult = true;
  s.CompactState.AsyncCompactMessageId = "missing";
  db_.reset();  // no store: the history cannot be rebuilt
  db_ = std::make_unique<ScopedChatDb>();
  auto out = Run(s);
  auto pushes = Pushes();
  ASSERT_GE(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], "running");
  EXPECT_EQ(pushes[1], "failed:Failed to compact messages.");
  EXPECT_FALSE(out.empty());
  EXPECT_TRUE(IsDigest(out));  // the second pass still shortened it
}

TEST_F(BeforeTurn, RunningCompactionIsAwaitedUntil300000MsThenProgrammatic) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  const int64_t now = base::UnixMillis(clock->Now());
  Record("sess-1", "req-0", 1);
  Row("sess-1", "req-0", "p1", *Msg("assistant", "a"), 1, "Processing", now - 240000);
  auto s = State();
  s.CompactState.IsCompacting = true;
  s.CompactState.AsyncCompactMessageId = "p1";
  s.CompactState.CompactingStartTime = now - 240000;

  auto done = std::async(std::launch::async, [&] { return Run(s); });
  int ticks = 0;
  while (done.wait_for(0ms) != std::future_status::ready && ticks < 200) {
    if (clock->WaitForTimers(1, 100ms)) {
      clock->Advance(3s);
      ++ticks;
    }
  }
  auto out = done.get();
  // One more minute polled every 3 s (the pushes' own time limits may take a few more steps of the clock).
  EXPECT_GE(ticks, 20);
  EXPECT_LE(ticks, 25);
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"running", "success"}));
  EXPECT_EQ(RowById("p1").summary, "");
  EXPECT_EQ(RowById("cur-a").summaryTrigger, 1);
  EXPECT_TRUE(IsDigest(out));
  EXPECT_EQ(s.CompactState.LastCompactorType, "Programmatic");
  EXPECT_EQ(ModelRequests(), 0u);
}

TEST_F(BeforeTurn, RunningCompactionCompletedDuringTheWaitIsUsed) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  const int64_t now = base::UnixMillis(clock->Now());
  Record("sess-1", "req-0", 1);
  Row("sess-1", "req-0", "p1", *Msg("assistant", "a"), 1, "Processing", now - 1000);
  auto s = State();
  s.CompactState.IsCompacting = true;
  s.CompactState.AsyncCompactMessageId = "p1";
  s.CompactState.CompactingStartTime = now - 1000;
  // The run finishes before the first poll sees it.
  ag::Message summary;
  summary.Role = "user";
  summary.Content = "background summary";
  ASSERT_TRUE(service::SessionServiceManager()->UpdateChatMessageSummary("p1", ag::Json(std::vector<ag::Message>{summary}).dump()));
  auto done = std::async(std::launch::async, [&] { return Run(s); });
  int ticks = 0;
  while (done.wait_for(0ms) != std::future_status::ready && ticks < 10) {
    if (clock->WaitForTimers(1, 100ms)) {
      clock->Advance(3s);
      ++ticks;
    }
  }
  auto out = done.get();
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"running", "success"}));
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[1]->Content, "background summary");
  EXPECT_EQ(RowById("p1").summaryModified, 0);
  EXPECT_EQ(s.CompactState.LastCompactorType, "LLM");
}

TEST_F(BeforeTurn, SixMinutesOldRunIsNotAwaited) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  const int64_t now = base::UnixMillis(clock->Now());
  Record("sess-1", "req-0", 1);
  Row("sess-1", "req-0", "p1", *Msg("assistant", "a"), 1, "Processing", now - 360000);
  auto s = State();
  s.CompactState.IsCompacting = true;
  s.CompactState.AsyncCompactMessageId = "p1";
  s.CompactState.CompactingStartTime = now - 360000;
  auto out = Run(s);
  EXPECT_EQ(base::UnixMillis(clock->Now()), now);
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"running", "success"}));
  EXPECT_EQ(RowById("p1").summary, "");
  EXPECT_TRUE(IsDigest(out));
}

TEST_F(BeforeTurn, SummaryStillTooLongGetsOneProgrammaticPass) {
  json c{{"id", "sum"},
         {"choices", json::array({{{"index", 0}, {"delta", {{"content", Words(3000)}}}, {"finish_reason", "stop"}}})},
         {"usage", {{"prompt_tokens", 9000}, {"completion_tokens", 100}, {"total_tokens", 9100}}}};
  SseScript sse;
  sse.Data(FakeRemoteService::Envelope(c.dump())).Data(FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
  fake->SetModelStream(sse);
  auto s = State();
  auto out = Run(s);
  EXPECT_EQ(ModelRequests(), 1u);
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"running", "success"}));
  EXPECT_EQ(s.CompactState.LastCompactorType, "Programmatic");
  EXPECT_TRUE(s.CompactState.CompactedInThisSession);
  EXPECT_EQ(RowById("cur-a").summaryTrigger, 1);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front()->Content, "sys");
}

TEST_F(BeforeTurn, FailedSummaryPushesFailedAndKeepsTheMessages) {
  SseScript sse;
  sse.Status(500, "{}");
  fake->SetModelStream(sse);
  auto s = State();
  auto out = Run(s);
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"running", "failed:Failed to compact messages."}));
  // The memory keeps its messages; the pre-processing had already cleared the oversized tool result, so the
  // second check lets the turn go on.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[3]->Content.rfind("[Content cleared", 0), 0u);
  EXPECT_FALSE(s.CompactState.CompactedInThisSession);
}

}  // namespace
}  // namespace kemor::chat::agents::coder::node
