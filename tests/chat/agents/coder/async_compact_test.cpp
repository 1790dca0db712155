// The background compaction after a dialog: the summary column's states, the finish callback, the
// metrics event, the clearing of a hung run and the token figures after a take-over.
#include "chat/agents/coder/compact/async_compact.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "base/clock.h"
#include "base/test_wait.h"
#include "chat/agents/coder/compact_fixture.h"
#include "common/remoting/client/test_servers.h"
#include "core/experiment/experimental_center.h"
#include "core/telemetry/reporter.h"
#include "definition/request_keys.h"
#include "remoting/remote_fixture.h"

namespace kemor::chat::agents::coder::compact {
namespace {

using namespace coder::testing;
using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;
using nlohmann::json;
using namespace std::chrono_literals;

class AsyncCompact : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    db_ = std::make_unique<ScopedChatDb>();
    namespace client = ::kemor::common::remoting::client;
    core::telemetry::LogReporter::Options o;
    o.client = std::make_shared<client::Client>(5s, std::make_shared<client::CurlTransport>(client::TransportSettings{}));
    o.build = [this](const std::string& method, const std::string&, const std::string& body) -> base::Result<client::Request> {
      client::Request r;
      r.method = method;
      r.url = tel_.url("/t");
      r.body = body;
      return r;
    };
    reporter_ = core::telemetry::InstallReporter(std::move(o));
    ::kemor::core::experiment::ConfigService().UpdateAll({{"client.agent.compact.async.threshold", "0.0001"}});
  }
  void TearDown() override {
    ::kemor::core::experiment::ConfigService().UpdateAll({});
    base::SetClock(nullptr);
    core::telemetry::ResetReporterForTest();
    db_.reset();
    RemoteFixture::TearDown();
  }

  std::vector<json> CompactEvents(size_t n) {
    (void)base::testing::Eventually([&] { return reporter_->Queued() >= n; });
    reporter_->summitAsyncReport();
    std::vector<json> out;
    for (const auto& m : tel_.requests()) {
      for (const auto& e : json::parse(m.body)) {
        if (e["event_type"] == "agent-context-compact") out.push_back(e["event_data"]);
      }
    }
    return out;
  }
  AsyncCompactParams Params(std::promise<void>* finished, std::atomic<int>* calls) {
    AsyncCompactParams p;
    p.SessionId = "sess-1";
    p.ShortTermMemory = Memory(100000, {Msg("system", "s"), Msg("user", "q"), AssistantCalling("a", {"c1"})});
    p.CompactParams.RequestId = "req-1";
    p.CompactParams.CallId = "call-1";
    p.CompactParams.DisableRespondToContextDone = true;
    p.FinishCallback = [finished, calls](const base::Context&, bool done) {
      EXPECT_TRUE(done);
      if (++*calls == 1) finished->set_value();
    };
    return p;
  }
  base::Context Ctx() {
    definition::AskParams ask;
    ask.requestId = "req-1";
    ask.sessionId = "sess-1";
    return base::WithValue(base::Background(), definition::kContextKeyChatAskParams, ask);
  }
  void StoredTurn() {
    Record("sess-1", "req-1", 1);
    Row("sess-1", "req-1", "m1", *Msg("user", "q"), 1);
    Row("sess-1", "req-1", "m2", *Msg("assistant", "a"), 2);
  }

  std::unique_ptr<ScopedChatDb> db_;
  testing_servers::HttpServer tel_;
  std::shared_ptr<core::telemetry::LogReporter> reporter_;
};

TEST_F(AsyncCompact, RunStoresAnUnconsumedResult) {
  StoredTurn();
  auto gate = std::make_shared<kemor::testing::Gate>();
  json c{{"id", "sum"},
         {"choices", json::array({{{"index", 0}, {"delta", {{"content", "the summary"}}}, {"finish_reason", "stop"}}})},
         {"usage", {{"prompt_tokens", 5000}, {"completion_tokens", 100}, {"total_tokens", 5100}}}};
  SseScript s;
  s.WaitGate(gate).Data(FakeRemoteService::Envelope(c.dump())).Data(FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
  fake->SetModelStream(s);
  std::promise<void> finished;
  std::atomic<int> calls{0};
  auto p = Params(&finished, &calls);
  ASSERT_TRUE(TriggerAsyncCompactAfterDialogEnd(Ctx(), p));

  int64_t started = 0;
  ASSERT_TRUE(base::testing::Eventually([&] {
    auto row = RowById("m2");
    started = row.summaryModified;
    return row.summary == "Processing" && started > 0;
  }));
  gate->Open();
  ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  auto row = RowById("m2");
  auto stored = json::parse(row.summary);
  ASSERT_TRUE(stored.is_array());
  EXPECT_EQ(stored[0]["content"].get<std::string>().find("the summary") != std::string::npos, true);
  // The tool call without a result was completed before the compaction.
  EXPECT_EQ(row.summaryModified, started);
  EXPECT_EQ(calls.load(), 1);
  auto events = CompactEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "success");
  EXPECT_EQ(events[0]["source"], "async");
  EXPECT_EQ(events[0]["is_async"], "true");
  EXPECT_EQ(events[0]["call_id"], "call-1");

  // The result is not consumed: a second trigger does not start.
  std::promise<void> again;
  std::atomic<int> againCalls{0};
  EXPECT_FALSE(TriggerAsyncCompactAfterDialogEnd(Ctx(), Params(&again, &againCalls)));
  EXPECT_EQ(fake->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation").size(), 1u);
}

TEST_F(AsyncCompact, ModelFailureEmptiesTheSummary) {
  StoredTurn();
  SseScript s;
  s.Status(500, "{}");
  fake->SetModelStream(s);
  std::promise<void> finished;
  std::atomic<int> calls{0};
  ASSERT_TRUE(TriggerAsyncCompactAfterDialogEnd(Ctx(), Params(&finished, &calls)));
  ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  auto row = RowById("m2");
  EXPECT_EQ(row.summary, "");
  EXPECT_GT(row.summaryModified, 0);
  auto events = CompactEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "failed");
  EXPECT_EQ(events[0]["tokens_before"], "0");
  EXPECT_EQ(events[0]["call_id"], "");
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(AsyncCompact, TriggerRefusals) {
  StoredTurn();
  std::promise<void> f;
  std::atomic<int> calls{0};
  ::kemor::core::experiment::ConfigService().UpdateAll({{"client.agent.compact.async.enable", "false"}});
  EXPECT_FALSE(TriggerAsyncCompactAfterDialogEnd(Ctx(), Params(&f, &calls)));
  // Below the default 0.6 of the allowance.
  ::kemor::core::experiment::ConfigService().UpdateAll({});
  EXPECT_FALSE(TriggerAsyncCompactAfterDialogEnd(Ctx(), Params(&f, &calls)));
  EXPECT_EQ(RowById("m2").summary, "");
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(AsyncCompact, HungRunIsClearedAfter300000Ms) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  const int64_t start = base::UnixMillis(clock->Now());
  Record("sess-1", "req-1", 1);
  Row("sess-1", "req-1", "p1", *Msg("assistant", "a"), 1, "Processing", start);
  Row("sess-1", "req-1", "j1", *Msg("assistant", "b"), 2, "[]", start);
  clock->Advance(299999ms);
  ClearAsyncCompactProcessingStatus("p1", "req-1");
  EXPECT_EQ(RowById("p1").summary, "Processing");
  clock->Advance(1ms);
  ClearAsyncCompactProcessingStatus("p1", "req-1");
  ClearAsyncCompactProcessingStatus("j1", "req-1");
  EXPECT_EQ(RowById("p1").summary, "");
  EXPECT_EQ(RowById("p1").summaryModified, 0);
  EXPECT_EQ(RowById("j1").summary, "[]");
  EXPECT_EQ(RowById("j1").summaryModified, start);
}

TEST_F(AsyncCompact, TokenFiguresAfterTakeOver) {
  ag::Message summary;
  summary.Role = "user";
  summary.Content = "sum";
  summary.ResponseMeta.Usage.PromptTokens = 120000;
  summary.ResponseMeta.Usage.CompletionTokens = 3000;
  const std::string stored = ag::Json(std::vector<ag::Message>{summary}).dump();
  Record("sess-1", "r1", 1);
  Row("sess-1", "r1", "u1", *Msg("user", "q"), 1);
  Row("sess-1", "r1", "c1", *Msg("assistant", "a"), 2, stored, 0);

  // The compact message is the newest assistant message.
  auto own = EstimateAndUpdateTokenInfoAfterCompact("sess-1", "c1", 2500, 4500);
  EXPECT_TRUE(own.Success);
  EXPECT_EQ(own.CompactedTokens, 110000);
  EXPECT_EQ(own.NewPromptTokens, 2500 + 3000 + 4500);

  Record("sess-1", "r2", 3);
  Row("sess-1", "r2", "u2", *Msg("user", "q2"), 3);
  Row("sess-1", "r2", "a2", *Msg("assistant", "a2"), 4, "", 0, R"({"prompt_tokens":130000})");
  auto est = EstimateAndUpdateTokenInfoAfterCompact("sess-1", "c1", 2500, 4500);
  EXPECT_TRUE(est.Success);
  EXPECT_EQ(est.NewPromptTokens, 20000);
  EXPECT_EQ(est.CompletionTokens, 100);
  auto info = json::parse(RowById("a2").tokenInfo);
  EXPECT_EQ(info["prompt_tokens"], 20000);
  EXPECT_EQ(info["completion_tokens"], 100);

  EXPECT_FALSE(EstimateAndUpdateTokenInfoAfterCompact("sess-1", "", 2500, 4500).Success);
  EXPECT_FALSE(EstimateAndUpdateTokenInfoAfterCompact("sess-1", "u1", 2500, 4500).Success);  // no summary
}

}  // namespace
}  // namespace kemor::chat::agents::coder::compact
