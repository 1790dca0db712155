// context/compact through the method registry against a chat database: the token figures of "query",
// the refusals, the compactor choice by the session's age, the take-over of a background summary and
// the wait for a running one.
#include <future>

#include "agent_fixture.h"
#include "agent-graph/definition/message.h"
#include "base/clock.h"
#include "chat/agents/coder/compact_fixture.h"
#include "common/logging/logging.h"
#include "core/api/agent/chat/compact.h"
#include "prompt/engine.h"

namespace kemor::core::api::agent::testing {
namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace compact_api = ::kemor::core::api::agent::chat;
using namespace std::chrono_literals;

constexpr const char* kCompactPrefix =
    "This session is being continued from a previous conversation that ran out of context. The conversation is "
    "summarized below:";

ag::Message CompactMsg(const char* role, std::string content) {
  ag::Message m;
  m.Role = role;
  m.Content = std::move(content);
  return m;
}

// A text of about 90000 tokens.
std::string CompactHugeText() {
  std::string s;
  for (int i = 0; s.size() < 420000; ++i) s += fmt::format("step {} ran tool{} on file{}.go and got {}\n", i, i * 7, i, i * 13);
  return s;
}

std::string CompactSummaryOf(std::vector<ag::Message> msgs) {
  ag::Json j = ag::Json::array();
  for (const auto& m : msgs) j.push_back(m);
  return j.dump();
}

class ContextCompactMethod : public AgentMethods {
 protected:
  void SetUp() override {
    AgentMethods::SetUp();
    ASSERT_TRUE(::kemor::prompt::InitializeRepo());
    SetWorkspace("file://" + dir_.string());
  }

  static void Turn(const std::string& session, const std::string& request, int64_t at) {
    ::kemor::chat::agents::coder::testing::Record(session, request, at);
  }
  static void Row(const std::string& session, const std::string& request, const std::string& id, const ag::Message& m,
                  int64_t at, const std::string& tokenInfo = "", const std::string& summary = "",
                  int64_t summaryModified = 0) {
    ::kemor::chat::agents::coder::testing::Row(session, request, id, m, at, summary, summaryModified, tokenInfo);
  }
  static definition::ChatMessage Stored(const std::string& id) { return ::kemor::chat::agents::coder::testing::RowById(id); }

  Json Compact(const std::string& session, const std::string& request, const std::string& operation,
               const std::string& mode = "plain", Json ask = Json::object()) {
    Json p{{"sessionId", session}, {"requestId", request}, {"operation", operation}, {"mode", mode}};
    if (!ask.is_null()) p["ChatParams"] = ask;
    return Result("context/compact", p);
  }

  static int64_t Now() { return base::UnixMillis(base::Now()); }
};

TEST_F(ContextCompactMethod, QueryReportsTheTokensOfTheLatestAnswer) {
  const int64_t t = Now() - 10000;
  Turn("s", "figures", t);
  Row("s", "figures", "f1", CompactMsg("user", "q"), t + 1);
  Row("s", "figures", "f2", CompactMsg("assistant", "old"), t + 2, R"({"prompt_tokens":1,"completion_tokens":1})");
  Row("s", "figures", "f3", CompactMsg("assistant", "a"), t + 3, R"({"prompt_tokens":1200,"completion_tokens":300})");
  Row("s", "figures", "f4", CompactMsg("tool", "r"), t + 4);
  Turn("s", "noinfo", t);
  Row("s", "noinfo", "n1", CompactMsg("assistant", "a"), t + 1);
  Turn("s", "bad", t);
  Row("s", "bad", "b1", CompactMsg("assistant", "a"), t + 1, "{not json");
  Turn("s", "summary", t);
  ag::Message cont = CompactMsg("user", std::string(kCompactPrefix) + "\nall done");
  cont.ResponseMeta.Usage.CompletionTokens = 777;
  Row("s", "summary", "u1", CompactMsg("assistant", "a"), t + 1, R"({"prompt_tokens":5,"completion_tokens":5})",
      CompactSummaryOf({CompactMsg("user", "first"), cont, CompactMsg("user", "not a continuation")}), 0);
  Turn("s", "unconsumed", t);
  Row("s", "unconsumed", "w1", CompactMsg("assistant", "a"), t + 1, R"({"prompt_tokens":40,"completion_tokens":2})",
      CompactSummaryOf({cont}), t);
  Turn("s", "badsummary", t);
  Row("s", "badsummary", "x1", CompactMsg("assistant", "a"), t + 1, "", "[{", 0);

  struct Case {
    const char* request;
    bool success;
    int64_t used;
  };
  for (const Case& c : {Case{"figures", true, 1500}, Case{"noinfo", true, 0}, Case{"bad", false, 0},
                        Case{"summary", true, 777}, Case{"unconsumed", true, 42}, Case{"badsummary", false, 0},
                        Case{"missing", false, 0}}) {
    SCOPED_TRACE(c.request);
    auto r = Compact("s", c.request, "query");
    EXPECT_EQ(r["isSuccess"], c.success) << r.dump();
    EXPECT_EQ(r["sessionId"], "s");
    EXPECT_EQ(r["requestId"], c.request);
    if (c.success) {
      EXPECT_EQ(r.value("usedTokens", int64_t{0}), c.used);
      EXPECT_EQ(r["limitTokens"], 200000);
      EXPECT_FALSE(r.contains("errorCode"));
    } else {
      EXPECT_EQ(r["errorCode"], "409");
      EXPECT_EQ(r["errorMessage"], "Failed to compact messages.");
      EXPECT_FALSE(r.contains("usedTokens"));
      EXPECT_FALSE(r.contains("limitTokens"));
    }
  }
}

TEST_F(ContextCompactMethod, RefusesAnUnknownOperationAndAMissingAsk) {
  auto bogus = Compact("s", "r", "bogus");
  EXPECT_EQ(bogus["isSuccess"], false);
  EXPECT_EQ(bogus["errorCode"], "500");
  EXPECT_EQ(bogus["errorMessage"], "Unsupported context operation: bogus");
  EXPECT_EQ(bogus["requestId"], "r");

  auto noAsk = Compact("s", "r", "query", "agent", nullptr);
  EXPECT_EQ(noAsk["isSuccess"], false) << noAsk.dump();
  EXPECT_EQ(noAsk["errorCode"], "500");
}

TEST_F(ContextCompactMethod, ShortConversationIsNotCompacted) {
  const int64_t t = Now() - 10000;
  Turn("short", "r1", t);
  Row("short", "r1", "a1", CompactMsg("user", "hi"), t + 1);
  Row("short", "r1", "a2", CompactMsg("assistant", "hello"), t + 2);
  for (const char* mode : {"plain", "agent"}) {
    SCOPED_TRACE(mode);
    auto r = Compact("short", "r1", "compact", mode);
    EXPECT_EQ(r["isSuccess"], true) << r.dump();
    EXPECT_EQ(r["errorCode"], "408");
    EXPECT_EQ(r["errorMessage"], "Failed to compact messages.");
    EXPECT_EQ(r["limitTokens"], 200000);
  }
  EXPECT_EQ(Stored("a2").summary, "");
  EXPECT_EQ(Stored("a2").summaryTrigger, 0);
}

TEST_F(ContextCompactMethod, TakesOverAnUnconsumedSummaryOnceThenCompactsAnew) {
  const int64_t t = Now() - 3600 * 1000;  // an hour ago: the programmatic compactor
  Turn("long", "r1", t);
  Row("long", "r1", "l1", CompactMsg("user", "fix the build"), t + 1);
  ag::Message answer = CompactMsg("assistant", "fixed");
  answer.ResponseMeta.Usage.TotalTokens = 120000;
  ag::Message cont = CompactMsg("user", std::string(kCompactPrefix) + "\n" + CompactHugeText());
  cont.ResponseMeta.Usage.PromptTokens = 100000;
  cont.ResponseMeta.Usage.CompletionTokens = 600;
  Row("long", "r1", "l2", CompactMsg("user", CompactHugeText()), t + 2);
  Row("long", "r1", "l3", answer, t + 3, R"({"prompt_tokens":119000,"completion_tokens":1000})", CompactSummaryOf({cont}),
      t + 5);

  auto first = Compact("long", "r1", "compact");
  ASSERT_EQ(first["isSuccess"], true) << first.dump();
  EXPECT_FALSE(first.contains("errorCode")) << first.dump();
  EXPECT_EQ(Stored("l3").summaryModified, 0);
  // The summary replaces the conversation: the system prompt, the summary's completion and no tools.
  auto info = Json::parse(Stored("l3").tokenInfo);
  EXPECT_EQ(first["usedTokens"], info["prompt_tokens"].get<int64_t>() + 100);
  EXPECT_GT(info["prompt_tokens"].get<int64_t>(), 600);
  EXPECT_LT(info["prompt_tokens"].get<int64_t>(), 700);
  EXPECT_EQ(Stored("l3").summaryTrigger, 0);

  // The consumed summary is itself long: a second call compacts it by rules.
  auto second = Compact("long", "r1", "compact");
  ASSERT_EQ(second["isSuccess"], true) << second.dump();
  EXPECT_FALSE(second.contains("errorCode")) << second.dump();
  EXPECT_GT(second.value("usedTokens", int64_t{0}), 0);
  EXPECT_EQ(Stored("l3").summaryTrigger, 1);
  EXPECT_FALSE(Stored("l3").summary.empty());
}

TEST_F(ContextCompactMethod, StaleProcessingMarkIsPassedOverAndAFreshOneIsWaitedFor) {
  const int64_t t = Now() - 3600 * 1000;
  Turn("busy", "r1", t);
  Row("busy", "r1", "p1", CompactMsg("user", CompactHugeText()), t + 1);
  ag::Message answer = CompactMsg("assistant", "ok");
  answer.ResponseMeta.Usage.TotalTokens = 120000;
  Row("busy", "r1", "p2", answer, t + 2, "", "Processing", Now() - 600000);  // ten minutes old
  auto r = Compact("busy", "r1", "compact");
  EXPECT_EQ(r["isSuccess"], true) << r.dump();
  EXPECT_FALSE(r.contains("errorCode")) << r.dump();
}

TEST_F(ContextCompactMethod, CompactorFollowsTheAgeOfTheSessionsNewestMessage) {
  const auto log = ::kemor::common::logging::Named("|test|");
  struct Case {
    const char* session;
    int64_t ageMs;  // < 0: no message
    bool llm;
  };
  for (const Case& c : {Case{"two", 120000, true}, Case{"six", 360000, false}, Case{"none", -1, false}}) {
    SCOPED_TRACE(c.session);
    if (c.ageMs >= 0) {
      Row(c.session, "r", std::string(c.session) + "-old", CompactMsg("user", "q"), Now() - 3600000);
      Row(c.session, "r", std::string(c.session) + "-new", CompactMsg("assistant", "a"), Now() - c.ageMs);
    }
    EXPECT_EQ(compact_api::shouldUseLLMCompactor(log, c.session), c.llm);
  }
}

// The wait for a running background compaction, on a fake clock.
class AsyncCompactWait : public ContextCompactMethod {
 protected:
  void SetUp() override {
    ContextCompactMethod::SetUp();
    clock_ = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::milliseconds(Now())));
    base::SetClock(clock_);
  }
  void TearDown() override {
    base::SetClock(nullptr);
    ContextCompactMethod::TearDown();
  }
  std::shared_ptr<base::FakeClock> clock_;
};

TEST_F(AsyncCompactWait, EndsWithTheSummaryItsRemovalTheLimitOrTheCaller) {
  const auto log = ::kemor::common::logging::Named("|test|");
  auto store = ::kemor::chat::service::SessionServiceManager();
  struct Case {
    const char* name;
    int64_t startedAgoMs;
    std::function<void(const std::string& id, const base::CancelFunc& cancel)> meanwhile;
    base::Result<bool> want;
  };
  const std::vector<Case> cases = {
      {"ready", 60000, [&](const std::string& id, const auto&) { (void)store->UpdateChatMessageSummary(id, "[]"); }, true},
      {"emptied", 60000, [&](const std::string& id, const auto&) { (void)store->UpdateChatMessageSummary(id, ""); }, false},
      {"limit", 299000, [](const std::string&, const auto&) {}, false},
      {"canceled", 60000, [](const std::string&, const base::CancelFunc& cancel) { cancel(); },
       base::Fail(base::Error("context done"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("w-") + c.name;
    const int64_t started = Now() - c.startedAgoMs;
    Row("wait", "r", id, CompactMsg("assistant", "a"), started, "", "Processing", started);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    const size_t before = clock_->PendingTimers();
    auto waited = std::async(std::launch::async, [&, ctx = ctx] {
      return compact_api::waitForAsyncCompactCompletion(ctx, log, "wait", "r", id, 300000, started);
    });
    ASSERT_TRUE(clock_->WaitForTimers(before + 1));
    c.meanwhile(id, cancel);
    clock_->Advance(3s);
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    auto got = waited.get();
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error().String());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().String(), "context done");
    }
    cancel();
  }
  // Nothing to wait for: no message, or a start beyond the limit.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  EXPECT_EQ(compact_api::waitForAsyncCompactCompletion(ctx, log, "wait", "r", "", 300000, Now()), false);
  EXPECT_EQ(compact_api::waitForAsyncCompactCompletion(ctx, log, "wait", "r", "w-ready", 300000, Now() - 300000), false);
  cancel();
}

}  // namespace
}  // namespace kemor::core::api::agent::testing
