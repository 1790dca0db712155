// The should-compact check, its clean-up of tool results (in memory and in the stored rows), the
// compaction template and the figures of concurrent sequences.
#include "chat/agents/coder/compact/compact.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "chat/agents/coder/compact_fixture.h"
#include "core/experiment/experimental_center.h"
#include "definition/request_keys.h"
#include "util/utf8.h"

namespace kemor::chat::agents::coder::compact {
namespace {

using namespace coder::testing;

// Counts calls; answers `fixed`, or `marked` for a text holding `marker`.
struct ScriptedCounter {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  int64_t fixed = 10;
  std::string marker;
  int64_t marked = 0;
  TokenCountFunc Func() const {
    return [c = calls, fixed = fixed, marker = marker, marked = marked](std::string_view t) {
      ++*c;
      return !marker.empty() && t.find(marker) != std::string_view::npos ? marked : fixed;
    };
  }
};

void SetFlags(std::map<std::string, std::string> flags) { ::kemor::core::experiment::ConfigService().UpdateAll(flags); }

TEST(IsShouldCompact, RefusesBadThresholdsAndOtherMemories) {
  SummarizeCompactor c(ScriptedCounter{}.Func());
  auto m = Memory(1000, {Msg("system", "s"), Msg("user", "u")});
  for (double t : {0.0, -1.0, 1.5, std::nan("")}) {
    auto r = c.IsShouldCompact(base::Background(), m, 0, t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().String(), "threshold must be between 0 and 1");
  }
  EXPECT_TRUE(c.IsShouldCompact(base::Background(), m, 0, 1.0));
  auto plain = agent_graph::memory::NewBaseShortTermMemory(nullptr);
  auto r = c.IsShouldCompact(base::Background(), plain, 0, 0.5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "shortTermMemory is not a TokenLimitedMemory");
  EXPECT_FALSE(*c.IsShouldCompact(base::Background(), Memory(10, {}), 0, 0.5));
}

TEST(IsShouldCompact, TruncatesTrailingToolResultsOnly) {
  const std::string longText(30, 'x');
  const std::string cut = "Content is too long, tool return Truncated due to length limit.\n\n" + std::string(20, 'x');
  struct Case {
    const char* name;
    std::vector<ag::MessagePtr> msgs;
    std::vector<std::string> want;  // contents after the check
  } cases[] = {
      {"third message", {Msg("system", "s"), Msg("user", "u"), ToolMsg("1", "t", longText)}, {"s", "u", cut}},
      {"two messages", {Msg("user", "u"), ToolMsg("1", "t", longText)}, {"u", longText}},
      {"walk stops at assistant",
       {Msg("system", "s"), Msg("user", "u"), ToolMsg("0", "t", longText), AssistantCalling("a", {"1", "2"}),
        ToolMsg("1", "t", longText), ToolMsg("2", "t", "short")},
       {"s", "u", longText, "a", cut, "short"}},
  };
  SetFlags({{"client.agent.compact.clear_toolcall.enable", "false"}});
  for (auto& c : cases) {
    SummarizeCompactor comp(ScriptedCounter{}.Func());
    auto m = Memory(20, c.msgs);
    ASSERT_TRUE(comp.IsShouldCompact(base::Background(), m, 0, 1.0)) << c.name;
    std::vector<std::string> got;
    for (const auto& msg : m->Messages()) got.push_back(msg->Content);
    EXPECT_EQ(got, c.want) << c.name;
  }
  SetFlags({});
}

TEST(IsShouldCompact, MoreThan900000CharactersDecideWithoutTokenizer) {
  ScriptedCounter counter;
  SummarizeCompactor c(counter.Func());
  auto user = Msg("user", "");
  auto m = Memory(1000000, {Msg("system", "s"), user});
  const size_t frame = SerializeForCount(m->Messages())->size();
  user->Content = std::string(900001 - frame, 'a');
  ASSERT_EQ(::kemor::util::RuneCount(*SerializeForCount(m->Messages())), 900001u);
  auto r = c.IsShouldCompact(base::Background(), m, 0, 0.5);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(*counter.calls, 0);
  EXPECT_EQ(c.FiguresFor(m).MessageTokenCount(), 900001);
  EXPECT_EQ(c.FiguresFor(m).MessageAllowedToken(), 1000000);
  // Below the trigger nothing is counted either.
  auto small = Memory(1000000, {Msg("system", "s"), Msg("user", "u")});
  EXPECT_FALSE(*c.IsShouldCompact(base::Background(), small, 0, 0.5));
  EXPECT_EQ(*counter.calls, 0);
}

TEST(IsShouldCompact, CountsFromTheLastUsageTotal) {
  ScriptedCounter counter;
  counter.fixed = 1000;
  SummarizeCompactor c(counter.Func());
  auto reported = AssistantCalling("a", {"1"});
  reported->ResponseMeta.Usage.TotalTokens = 50000;
  auto withUsage = Memory(60000, {Msg("system", "s"), Msg("user", "u"), reported, ToolMsg("1", "t", "r")});
  ASSERT_TRUE(*c.IsShouldCompact(base::Background(), withUsage, 0, 0.001));
  EXPECT_EQ(c.FiguresFor(withUsage).MessageTokenCount(), 51000);
  EXPECT_EQ(*counter.calls, 2);  // the first turn's tool results, then the messages after the usage total

  // Without a usage total the tools' tokens are added to the count (1000 + 300), and taken off the figure.
  auto noUsage = Memory(60000, {Msg("system", "s"), Msg("user", "u"), AssistantCalling("a", {"1"}), ToolMsg("1", "t", "r")});
  ASSERT_TRUE(*c.IsShouldCompact(base::Background(), noUsage, 300, 0.0001));
  EXPECT_EQ(c.FiguresFor(noUsage).MessageTokenCount(), 1000);
  EXPECT_EQ(c.FiguresFor(noUsage).ToolsToken(), 300);
  EXPECT_EQ(c.FiguresFor(noUsage).MessageAllowedToken(), 59700);
}

class ClearToolResults : public ChatDbFixture {};

TEST_F(ClearToolResults, FirstTurnResultsClearedInMemoryAndRows) {
  struct Case {
    const char* name;
    int64_t tokens;
    bool twoAssistants;
    bool cleared;
  } cases[] = {{"at 100000", 100000, false, true}, {"at 99999", 99999, false, false}, {"two answers", 200000, true, false}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string rid = "req-" + std::to_string(++n);
    std::vector<ag::MessagePtr> msgs = {Msg("system", "s"), Msg("user", "u")};
    if (c.twoAssistants) msgs.push_back(Msg("assistant", "first"));
    msgs.push_back(AssistantCalling("", {"c1", "c2"}));
    msgs.push_back(ToolMsg("c1", "read_file", "TOOLRESULT one"));
    msgs.push_back(ToolMsg("c2", "read_file", "TOOLRESULT two!"));
    Row("s1", rid, rid + "-a", *msgs[msgs.size() - 3], 1);
    Row("s1", rid, rid + "-t1", *msgs[msgs.size() - 2], 2);
    Row("s1", rid, rid + "-t2", *msgs[msgs.size() - 1], 3);
    ScriptedCounter counter;
    counter.marker = "TOOLRESULT";
    counter.marked = c.tokens;
    SummarizeCompactor comp(counter.Func());
    definition::AskParams ask;
    ask.requestId = rid;
    auto ctx = base::WithValue(base::Background(), definition::kContextKeyChatAskParams, ask);
    auto m = Memory(150000, msgs);
    ASSERT_TRUE(comp.IsShouldCompact(ctx, m, 0, 1.0)) << c.name;
    const std::string want =
        "[Content cleared due to excessive tool call length or total parallel tool calls length in this turn. "
        "Original content had 15 characters. Consider using more specific queries or limiting the scope of tool "
        "calls to reduce output size.]";
    const auto& last = m->Messages().back();
    auto stored = ag::UnmarshalMessage(RowById(rid + "-t2").content);
    ASSERT_TRUE(stored);
    if (c.cleared) {
      EXPECT_EQ(last->Content, want) << c.name;
      EXPECT_EQ(stored->Content, want) << c.name;
      EXPECT_EQ(stored->ToolCallID, "c2");
    } else {
      EXPECT_EQ(last->Content, "TOOLRESULT two!") << c.name;
      EXPECT_EQ(stored->Content, "TOOLRESULT two!") << c.name;
    }
  }
}

TEST(CompactTemplate, TwoMessagesOnlyLoseTheirContextBlocks) {
  SummarizeCompactor c(ScriptedCounter{}.Func());
  auto m = Memory(100, {Msg("system", "s"), Msg("user", "<user_memories>m</user_memories>\nquestion")});
  auto [r, st] = CompactTemplate(base::Background(), m, c, CompactParams{});
  ASSERT_TRUE(st) << st.error().String();
  ASSERT_EQ(r.Messages.size(), 2u);
  EXPECT_EQ(r.Messages[1]->Content, "question");
  EXPECT_EQ(m->Messages()[1]->Content, "question");
  EXPECT_EQ(r.SummaryToken, 0);
  EXPECT_EQ(r.PromptTokens, 0);
}

TEST(CompactResult, TokenMetrics) {
  CompactResult r;
  r.PromptTokens = 2000;
  r.SummaryToken = 700;
  EXPECT_EQ(r.GetCompactTokenMetrics(2500, 300), (std::pair<int64_t, int64_t>{0, 700}));
  r.PromptTokens = 120000;
  EXPECT_EQ(r.GetCompactTokenMetrics(2500, 4500), (std::pair<int64_t, int64_t>{113000, 700}));
}

TEST(CompactContext, NegativeFiguresBecomeZero) {
  CompactContext f;
  f.SetMessageAllowedToken(-5);
  f.SetToolsToken(-1);
  f.SetMessageTokenCount(-2);
  EXPECT_EQ(f.MessageAllowedToken(), 0);
  EXPECT_EQ(f.ToolsToken(), 0);
  EXPECT_EQ(f.MessageTokenCount(), 0);
}

// Two sessions check and compact at the same time on the shared compactor: each sees its own figures.
TEST(CompactFigures, ConcurrentSessionsKeepTheirOwnFigures) {
  auto& c = GlobalProgrammaticCompactor();
  std::atomic<int> wrong{0};
  auto run = [&](int64_t maxTokens, int64_t tools) {
    for (int i = 0; i < 200; ++i) {
      auto m = Memory(maxTokens, {Msg("system", "s"), Msg("user", "u"), Msg("assistant", "a"), Msg("user", "v")});
      (void)c.IsShouldCompact(base::Background(), m, tools, 1.0);
      auto f = c.FiguresFor(m);
      if (f.MessageAllowedToken() != maxTokens - tools || f.ToolsToken() != tools) ++wrong;
      CompactParams p;
      p.ToolsToken = tools;
      p.IsKeepLastUserQuery = true;
      auto figures = c.FiguresFor(m);
      auto r = c.executeCompact(base::Background(), figures, m->Messages(), {}, p);
      if (!r || r->Messages.back()->ResponseMeta.Usage.PromptTokens != tools + kSystemPromptTokens) ++wrong;
    }
  };
  std::thread a(run, 100000, 100);
  std::thread b(run, 50000, 7000);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kemor::chat::agents::coder::compact
