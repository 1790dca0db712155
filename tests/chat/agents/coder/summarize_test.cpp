// The summarising compactor against the fake model service: the dropped history, the request it sends,
// the summary message, the merge and the forced variant.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/agents/coder/compact/compact.h"
#include "chat/agents/coder/compact_fixture.h"
#include "core/experiment/experimental_center.h"
#include "definition/request_keys.h"
#include "remoting/remote_fixture.h"
#include "util/utf8.h"

namespace kemor::chat::agents::coder::compact {
namespace {

using namespace coder::testing;
using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;
using nlohmann::json;

const std::string kSummaryHeaderText =
    "This session is being continued from a previous conversation that ran out of context. The conversation is "
    "summarized below:\n";

class Summarize : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    db_ = std::make_unique<ScopedChatDb>();
  }
  void TearDown() override {
    db_.reset();
    RemoteFixture::TearDown();
  }

  void Answer(const std::string& text, int64_t prompt, int64_t completion) {
    json c{{"id", "sum-id"},
           {"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", "stop"}}})},
           {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion}}}};
    SseScript s;
    s.Data(FakeRemoteService::Envelope(c.dump())).Data(FakeRemoteService::Envelope("[DONE]")).Data("done", std::string("finish"));
    fake->SetModelStream(s);
  }
  std::vector<json> Requests() {
    std::vector<json> out;
    for (const auto& r : fake->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation")) {
      out.push_back(json::parse(fake->DecodedBody(r)));
    }
    return out;
  }
  base::Context Ctx() {
    definition::AskParams ask;
    ask.requestId = "req-1";
    ask.sessionId = "sess-1";
    ask.chatTask = "FREE_INPUT";
    ask.stream = true;
    return base::WithValue(base::Background(), definition::kContextKeyChatAskParams, ask);
  }
  CompactParams Params(bool keepLast = true) {
    CompactParams p;
    p.RequestId = "req-1";
    p.CallId = "call-1";
    p.ToolsToken = 300;
    p.IsKeepLastUserQuery = keepLast;
    return p;
  }

  std::unique_ptr<ScopedChatDb> db_;
};

TEST_F(Summarize, RequestEndsWithInstructionAndPrefill) {
  Answer("<summary>done</summary>", 9000, 400);
  Row("sess-1", "req-1", "m1", *Msg("user", "q"), 1);
  SummarizeCompactor c([](std::string_view) { return int64_t{10}; });
  auto m = Memory(100000, {Msg("system", "sys"), Msg("user", "old"), Msg("assistant", "answer"), Msg("user", "now")});
  ASSERT_TRUE(c.IsShouldCompact(Ctx(), m, 300, 1.0));
  auto [r, st] = CompactTemplate(Ctx(), m, c, Params());
  ASSERT_TRUE(st) << st.error().String();

  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const json& body = reqs[0];
  EXPECT_EQ(body["task_id"], "common");
  EXPECT_EQ(body["agent_id"], "agent_common");
  EXPECT_EQ(body["request_id"], "call-1");
  EXPECT_EQ(body["request_set_id"], "req-1");
  const auto& msgs = body["messages"];
  ASSERT_EQ(msgs.size(), 5u);  // system, old, answer, instruction, prefill: the pending "now" is left out
  EXPECT_EQ(msgs[2]["content"], "answer");
  EXPECT_EQ(msgs[3]["role"], "user");
  EXPECT_NE(msgs[3]["content"].get<std::string>().find("<summary>"), std::string::npos);
  EXPECT_EQ(msgs[4]["role"], "assistant");
  EXPECT_EQ(msgs[4]["content"], "[Summarizer]");

  // Merged: system, summary, last user message.
  ASSERT_EQ(m->Messages().size(), 3u);
  const auto& summary = *m->Messages()[1];
  EXPECT_EQ(summary.Content, kSummaryHeaderText + "<summary>done</summary>");
  EXPECT_EQ(summary.ResponseMeta.Usage.TotalTokens, 400 + 300 + 2500);
  EXPECT_EQ(summary.ResponseMeta.Usage.PromptTokens, 9000);
  EXPECT_EQ(m->Messages()[2]->Content, "now");
  EXPECT_EQ(r.SummaryToken, 400);
  EXPECT_EQ(r.GetCompactTokenMetrics(2500, 300), (std::pair<int64_t, int64_t>{6200, 400}));
  auto stored = json::parse(RowById("m1").summary);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["role"], "user");
}

TEST_F(Summarize, NoPrefillAfterAcReasoningOrForUltimate) {
  SummarizeCompactor c([](std::string_view) { return int64_t{10}; });
  auto reasoned = Msg("assistant", "a");
  reasoned->ReasoningItem = std::make_shared<ag::ReasoningItem>();
  reasoned->ReasoningItem->ID = "ac-123";
  auto built = c.buildCompactMessages(Ctx(), CompactContext{}, {Msg("system", "s"), Msg("user", "q"), reasoned});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->back()->Role, "user");

  Answer("x", 10, 1);
  Row("sess-1", "req-1", "m1", *Msg("user", "q"), 1);
  auto m = Memory(100000, {Msg("system", "s"), Msg("user", "q"), Msg("assistant", "a"), Msg("user", "q2")});
  auto p = Params();
  p.ModelKey = "ultimate";
  auto [r, st] = CompactTemplate(Ctx(), m, c, p);
  ASSERT_TRUE(st) << st.error().String();
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["messages"].back()["role"], "user");
}

TEST_F(Summarize, ModelFailureKeepsTheConversation) {
  SseScript s;
  s.Status(500, "{}");
  fake->SetModelStream(s);
  SummarizeCompactor c([](std::string_view) { return int64_t{10}; });
  auto m = Memory(100000, {Msg("system", "s"), Msg("user", "q"), Msg("assistant", "a"), Msg("user", "q2")});
  auto before = m->Messages();
  auto [r, st] = CompactTemplate(Ctx(), m, c, Params());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String().rfind("failed to execute LLM summarization", 0), 0u) << st.error().String();
  EXPECT_EQ(r.Messages, before);
  EXPECT_EQ(m->Messages(), before);
}

TEST_F(Summarize, PreProcessDropsOldTurns) {
  // Tokens are the serialised characters / 10.
  SummarizeCompactor c([](std::string_view t) { return static_cast<int64_t>(t.size() / 10); });
  const std::string big(4000, 'b');
  std::vector<ag::MessagePtr> msgs = {Msg("system", "s"), Msg("user", big), Msg("assistant", big), ToolMsg("1", "t", big),
                                      Msg("user", "second"), Msg("assistant", "ok"), ToolMsg("2", "t", "r")};
  CompactContext f;
  f.SetMessageAllowedToken(300);
  f.SetMessageTokenCount(200);
  EXPECT_EQ(*c.preProcess(Ctx(), f, msgs), msgs);  // within the allowance: unchanged
  f.SetMessageTokenCount(1300);
  auto cut = c.preProcess(Ctx(), f, msgs);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), 4u);
  EXPECT_EQ((*cut)[0]->Content, "s");
  EXPECT_EQ((*cut)[1]->Content, "second");

  // Many turns: the oldest start that fits, as a scan from the oldest turn finds it.
  for (int64_t limit : {50, 150, 350, 560, 5000}) {
    std::vector<ag::MessagePtr> turns = {Msg("system", "s")};
    for (int k = 0; k < 6; ++k) {
      turns.push_back(Msg("user", "u" + std::to_string(k) + std::string(500, 'u')));
      turns.push_back(Msg("assistant", std::string(500, 'a')));
    }
    turns.push_back(ToolMsg("9", "t", "r"));
    std::vector<ag::MessagePtr> want = turns;
    for (size_t i = 1; i + 1 < turns.size(); ++i) {
      if (turns[i]->Role != "user") continue;
      std::vector<ag::MessagePtr> cand = {turns[0]};
      cand.insert(cand.end(), turns.begin() + static_cast<std::ptrdiff_t>(i), turns.end());
      if (static_cast<int64_t>(SerializeForCount(cand)->size() / 10) < limit) {
        want = cand;
        break;
      }
    }
    CompactContext g;
    g.SetMessageAllowedToken(limit);
    g.SetMessageTokenCount(100000);
    auto got = c.preProcess(Ctx(), g, turns);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want) << limit;  // at 50 not even the last turn fits: the list comes back whole
  }

  // No turn fits: the tool results after the latest answer that fits are cleared.
  std::vector<ag::MessagePtr> tail = {Msg("system", "s"), Msg("user", "q"), AssistantCalling("", {"1"}),
                                      ToolMsg("1", "t", big)};
  auto kept = c.preProcess(Ctx(), f, tail);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 4u);
  EXPECT_EQ((*kept)[3]->Content.rfind("[Content cleared", 0), 0u);
}

TEST_F(Summarize, MergeWithoutKeepLast) {
  SummarizeCompactor c;
  auto summary = Msg("user", "the summary");
  auto merged = c.mergeMessages(Ctx(), {Msg("user", "q")}, {summary}, "", false);
  ASSERT_TRUE(merged);
  EXPECT_EQ(summary->Content, "the summary");
  EXPECT_TRUE(summary->MultiContent.empty());
  auto last = Msg("user", "");
  last->MultiContent = {{"text", "<project_wiki>w</project_wiki>", nullptr}};
  merged = c.mergeMessages(Ctx(), {last}, {summary}, "rules", false);
  ASSERT_TRUE(merged);
  ASSERT_EQ(summary->MultiContent.size(), 3u);
  EXPECT_EQ(summary->MultiContent[0].Text, "<project_wiki>w</project_wiki>");
  EXPECT_EQ(summary->MultiContent[1].Text, "rules");
  EXPECT_EQ(summary->MultiContent[2].Text, "the summary");
  EXPECT_EQ(summary->Content, "");
}

TEST_F(Summarize, CompactDirSummarisesBelow180000ThinnedCharacters) {
  Answer("short", 100, 5);
  Row("sess-1", "req-1", "m1", *Msg("user", "q"), 1);
  SummarizeCompactor c([](std::string_view) { return int64_t{10}; });
  for (int64_t target : {179999, 180000}) {
    auto user = Msg("user", "");
    std::vector<ag::MessagePtr> msgs = {Msg("system", "s"), Msg("user", "first"), Msg("assistant", "a"),
                                        ToolMsg("1", "t", std::string(5000, 'r')), user};
    auto probe = msgs;
    probe[3] = ToolMsg("1", "t", "[Old tool result content cleared]");
    const auto frame = static_cast<int64_t>(SerializeForCount(probe)->size());
    user->Content = std::string(static_cast<size_t>(target - frame), 'u');
    auto m = Memory(1000000, msgs);
    auto [r, st] = c.CompactDir(Ctx(), m, Params());
    if (target == 179999) {
      ASSERT_TRUE(st) << st.error().String();
      EXPECT_EQ(Requests().size(), 1u);
      EXPECT_EQ(m->Messages()[1]->Content, kSummaryHeaderText + "short");
    } else {
      // The first and the last user message only; no model request, the memory list is not replaced.
      ASSERT_TRUE(st) << st.error().String();
      ASSERT_EQ(r.Messages.size(), 2u);
      EXPECT_EQ(r.Messages[0]->Content, "s");
      EXPECT_EQ(r.Messages[1], user);
      EXPECT_EQ(Requests().size(), 1u);
      EXPECT_EQ(m->Messages().size(), 5u);
    }
  }
}

TEST_F(Summarize, CompactDirFallsBackToFirstAndLastUserMessage) {
  SummarizeCompactor c([](std::string_view) { return int64_t{10}; });
  std::vector<ag::MessagePtr> msgs = {Msg("system", "s"), Msg("user", std::string(190000, 'x')), Msg("assistant", "a"),
                                      Msg("user", "last")};
  auto m = Memory(1000000, msgs);
  auto [r, st] = c.CompactDir(Ctx(), m, Params());
  ASSERT_TRUE(st) << st.error().String();
  ASSERT_EQ(r.Messages.size(), 2u);
  EXPECT_EQ(r.Messages[0]->Content, "s");
  EXPECT_EQ(r.Messages[1]->Content, "last");
  EXPECT_TRUE(Requests().empty());

  auto huge = Memory(1000000, {Msg("system", "s"), Msg("user", std::string(190000, 'x'))});
  auto [r2, st2] = c.CompactDir(Ctx(), huge, Params());
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().String(), "messages still exceed token limit after truncation, cannot proceed with compact");
}

TEST_F(Summarize, InnerPassThinsInPlace) {
  auto a = AssistantCalling(std::string(999, 'a') + "\xC3\xA9" + "tail", {"1", "2"});
  a->ToolCalls[0].Function.Arguments = std::string(501, 'x');
  a->ToolCalls[1].Function.Arguments = std::string(500, 'y');
  a->ReasoningContent = "thinking";
  auto m = Memory(1000000, {Msg("system", "s"), Msg("user", "<user_memories>m</user_memories>q"), a,
                            ToolMsg("1", "t", "result"), Msg("user", "last")});
  SummarizeCompactor c([](std::string_view) { return int64_t{10}; });
  Answer("sum", 10, 1);
  Row("sess-1", "req-1", "m1", *Msg("user", "q"), 1);
  (void)c.CompactDir(Ctx(), m, Params());
  EXPECT_EQ(a->Content, std::string(999, 'a'));
  EXPECT_TRUE(::kemor::util::ValidUtf8(a->Content));
  EXPECT_EQ(a->ToolCalls[0].Function.Arguments, "{}");
  EXPECT_EQ(a->ToolCalls[1].Function.Arguments, std::string(500, 'y'));
  EXPECT_EQ(a->ReasoningContent, "");
}

}  // namespace
}  // namespace kemor::chat::agents::coder::compact
