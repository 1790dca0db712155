// The session history rebuilt from the chat store with the compaction summary rules, the completion of
// unanswered tool calls and the conversation information map.
#include "memory/stm/history.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "chat/agents/coder/compact_fixture.h"

namespace kemor::memory::stm {
namespace {

using namespace ::kemor::chat::agents::coder::testing;
using namespace std::chrono_literals;

class History : public ChatDbFixture {
 protected:
  void TearDown() override { base::SetClock(nullptr); }
  static std::vector<std::string> Contents(const MessageHistory& h) {
    std::vector<std::string> out;
    for (const auto& m : h.Messages) out.push_back(m.Content);
    return out;
  }
};

TEST_F(History, AgentRecordsWithoutSystemMessages) {
  Record("s", "r1", 1);
  Row("s", "r1", "a", *Msg("system", "sys"), 1);
  Row("s", "r1", "b", *Msg("user", "q1"), 2);
  Row("s", "r1", "c", *Msg("assistant", "a1"), 3);
  Record("s", "r2", 4, "other");
  Row("s", "r2", "d", *Msg("user", "not agent"), 4);
  auto h = GetMessageHistory(base::Background(), "s");
  EXPECT_TRUE(h.Ok);
  EXPECT_EQ(Contents(h), (std::vector<std::string>{"q1", "a1"}));
  EXPECT_TRUE(h.HasAgentOrEditMode);
  EXPECT_FALSE(h.CompactInfo.IsCompacting || h.CompactInfo.HasUnconsumedResult);
}

TEST_F(History, SummaryColumnRules) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  const int64_t now = base::UnixMillis(clock->Now());
  const std::string summary = ag::Json(std::vector<ag::Message>{*Msg("user", "summary")}).dump();
  struct Case {
    const char* name;
    std::string summary;
    int64_t modified;
    std::vector<std::string> want;
    bool compacting, unconsumed;
  } cases[] = {
      {"consumed", summary, 0, {"summary", "after"}, false, false},
      {"unconsumed", summary, 5, {"q1", "a1", "after"}, false, true},
      {"running", "Processing", now - 299999, {"q1", "a1", "after"}, true, false},
      {"hung", "Processing", now - 300000, {"q1", "a1", "after"}, false, false},
      {"not json", "plain text", 0, {"plain text", "after"}, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string s = "s" + std::to_string(++n);
    Record(s, s + "r1", 1);
    Row(s, s + "r1", s + "q", *Msg("user", "q1"), 1);
    Row(s, s + "r1", s + "a", *Msg("assistant", "a1"), 2, c.summary, c.modified);
    Record(s, s + "r2", 3);
    Row(s, s + "r2", s + "x", *Msg("user", "after"), 3);
    auto h = GetMessageHistory(base::Background(), s);
    EXPECT_EQ(Contents(h), c.want) << c.name;
    EXPECT_EQ(h.CompactInfo.IsCompacting, c.compacting) << c.name;
    EXPECT_EQ(h.CompactInfo.HasUnconsumedResult, c.unconsumed) << c.name;
    if (c.compacting || c.unconsumed) EXPECT_EQ(h.CompactInfo.MessageId, s + "a") << c.name;
    if (c.compacting) EXPECT_EQ(h.CompactInfo.CompactingStartTime, c.modified) << c.name;
  }
}

TEST_F(History, FirstConversation) {
  EXPECT_EQ(IsFirstConversationByDB("s"), (std::pair<bool, bool>{true, false}));
  Record("s", "r1", 1);
  Row("s", "r1", "a", *Msg("user", "q"), 1);
  EXPECT_EQ(IsFirstConversationByDB("s"), (std::pair<bool, bool>{false, true}));
}

TEST(EnsureToolCallMessages, CompletesUnansweredCalls) {
  auto roles = [](const std::vector<ag::MessagePtr>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m->Role + ":" + m->ToolCallID + ":" + m->Content);
    return out;
  };
  auto a = AssistantCalling("", {"1", "2"});
  EXPECT_EQ(roles(EnsureToolCallMessages({Msg("user", "q"), a})),
            (std::vector<std::string>{"user::q", "assistant::", "tool:1:The tool invocation was canceled.",
                                      "tool:2:The tool invocation was canceled."}));
  EXPECT_EQ(roles(EnsureToolCallMessages({Msg("user", "q"), a, ToolMsg("1", "read_file", "r")})),
            (std::vector<std::string>{"user::q", "assistant::", "tool:1:r", "tool:2:The tool invocation was canceled."}));
  EXPECT_EQ(roles(EnsureToolCallMessages({Msg("user", "q")})), (std::vector<std::string>{"user::q"}));
  auto completed = EnsureToolCallMessages({a});
  EXPECT_EQ(completed.back()->Name, "read_file");
}

TEST(ConversationInfoMap, SetGetAndCleanAtTwenty) {
  ConversationInfo info;
  info.ProjectRuleAndUserInfo = "rules";
  SetConversationInfo("x", info);
  ASSERT_TRUE(GetConversationInfo("x"));
  EXPECT_EQ(GetConversationInfo("x")->ProjectRuleAndUserInfo, "rules");
  EXPECT_TRUE(GetConversationInfo("x")->FirstConversion);
  CleanConversationInfoMap();
  EXPECT_TRUE(GetConversationInfo("x"));
  for (int i = 0; i < 20; ++i) SetConversationInfo("k" + std::to_string(i), info);
  CleanConversationInfoMap();
  EXPECT_FALSE(GetConversationInfo("x"));
}

}  // namespace
}  // namespace kemor::memory::stm
