// The token-limited condenser: the quick size test, the cut of a long last tool message, the halving
// passes and the fallback list; and the no-op condenser.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "agent-graph/memory/condenser/condenser.h"
#include "agent-graph/tokenizer/tokenizer.h"
#include "core/telemetry/log_capture.h"

namespace kemor::agent_graph::memory::condenser {
namespace {

using definition::Message;

MessagePtr Msg(std::string role, std::string content) {
  auto m = std::make_shared<Message>();
  m->Role = std::move(role);
  m->Content = std::move(content);
  return m;
}

// Messages at the given positions of all.
std::vector<MessagePtr> At(const std::vector<MessagePtr>& all, const std::vector<size_t>& positions) {
  std::vector<MessagePtr> out;
  for (size_t p : positions) out.push_back(all.at(p));
  return out;
}

std::vector<size_t> Range(size_t from, size_t to) {  // [from, to)
  std::vector<size_t> out;
  for (size_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

std::vector<size_t> Concat(std::vector<size_t> a, const std::vector<size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A transcript: a system prompt padded past the quick test of a budget of 100, then messages of the
// given roles, all "assistant" except those named in `roles`.
std::vector<MessagePtr> Transcript(size_t n, const std::map<size_t, std::string>& roles) {
  std::vector<MessagePtr> out{Msg("system", std::string(300, 's'))};
  for (size_t i = 1; i < n; ++i) {
    auto it = roles.find(i);
    out.push_back(Msg(it == roles.end() ? "assistant" : it->second, "m" + std::to_string(i)));
  }
  return out;
}

constexpr const char* kFailed = "failed to condense messages within token limit after attempts";

TEST(TokenLimitedCondenser, PassesAndFallback) {
  struct Case {
    std::string name;
    std::vector<MessagePtr> messages;
    std::vector<int64_t> counts;  // answers of the counter in turn; the last one repeats
    std::vector<size_t> kept;
    std::vector<size_t> removed;
    bool fails;
    int want_calls;
    std::string log;  // an error line expected in the log, if any
  };
  const Case cases[] = {
      {"fits at the first count", Transcript(3, {{1, "user"}}), {50}, {0, 1, 2}, {}, false, 1, ""},
      // r = 3 lands on the tool message, so the kept tail starts at 4.
      {"six messages, one pass",
       Transcript(6, {{1, "user"}, {3, "tool"}, {5, "user"}}), {500, 50}, {0, 4, 5}, {1, 2, 3}, false, 2, ""},
      {"two messages over budget", Transcript(2, {{1, "user"}}), {500}, {0, 1}, {}, true, 1,
       "ERROR system + one message already exceeds token limit, cannot condense further. tokenCount=500, "
       "maxAllowedSize=100"},
      // Passes keep [0, 50..99], [0, 75..99], [0, 87..99], [0, 93..99], [0, 96..99]; the fallback keeps
      // the last user message and the tail from 4 (3 is a tool message).
      {"fallback, tail after the last user", Transcript(100, {{97, "user"}, {98, "tool"}}), {500}, {0, 97, 99},
       Concat(Range(1, 97), {98}), true, 6, std::string("ERROR ") + kFailed},
      // The walk from 3 stops at the user message at 4.
      {"fallback, walk stops at a user", Transcript(100, {{97, "user"}, {99, "user"}}), {500}, {0, 99, 98},
       Range(1, 98), true, 6, std::string("ERROR ") + kFailed},
      // Passes end at [0, 387..399] (14 messages); the tail starts at 14 - 10 = 4 (390, a tool message,
      // so 391) and stops at the user message 393.
      {"fallback of more than ten", Transcript(400, {{390, "tool"}, {393, "user"}, {397, "user"}}), {500},
       {0, 397, 391, 392}, Range(1, 391), true, 6, std::string("ERROR ") + kFailed},
      // Passes end at [0, 29]; nothing more is dropped.
      {"fallback of two", Transcript(30, {{29, "user"}}), {500}, {0, 29}, Range(1, 29), true, 6, ""},
  };
  auto& log = testlog::LogCapture::Get();
  for (const Case& c : cases) {
    log.Clear();
    int calls = 0;
    TokenLimitedCondenser condenser(100, "m", [&](std::string_view) {
      const int64_t n = c.counts[std::min<size_t>(static_cast<size_t>(calls), c.counts.size() - 1)];
      ++calls;
      return n;
    });
    CondenseResult got = condenser.Condense(c.messages);
    EXPECT_EQ(got.kept, At(c.messages, c.kept)) << c.name;
    EXPECT_EQ(got.removed, At(c.messages, c.removed)) << c.name;
    EXPECT_EQ(calls, c.want_calls) << c.name;
    if (c.fails) {
      ASSERT_FALSE(got.status.has_value()) << c.name;
      EXPECT_EQ(got.status.error().String(), kFailed) << c.name;
    } else {
      EXPECT_TRUE(got.status.has_value()) << c.name;
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Has(c.log)) << c.name;
    }
  }
}

TEST(TokenLimitedCondenser, SmallListsAreNotCountedNorCut) {
  // The JSON is under 2 × 10000 bytes, though the last tool message is longer than the budget.
  const std::vector<MessagePtr> messages{Msg("system", "sys"), Msg("user", "hi"), Msg("tool", std::string(12000, 'x'))};
  int calls = 0;
  TokenLimitedCondenser condenser(10000, "m", [&](std::string_view) { return ++calls, int64_t{1} << 40; });
  CondenseResult got = condenser.Condense(messages);
  EXPECT_TRUE(got.status.has_value());
  EXPECT_EQ(got.kept, messages);
  EXPECT_TRUE(got.removed.empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(messages[2]->Content.size(), 12000u);
}

TEST(TokenLimitedCondenser, CutsALongLastToolMessageOnACharacter) {
  struct Case {
    std::string name;
    std::string content;
    std::string want;
  };
  std::string e;
  for (int i = 0; i < 1700; ++i) e += "\u20ac";
  std::string e99;
  for (int i = 0; i < 99; ++i) e99 += "\u20ac";
  const Case cases[] = {
      {"ascii: the last 300 bytes", std::string(4700, 'a') + std::string(300, 'b'), std::string(300, 'b')},
      // 5101 bytes: the last 300 start inside a three-byte character, which is dropped whole.
      {"multibyte", e + "x", e99 + "x"},
  };
  for (const Case& c : cases) {
    auto tool = Msg("tool", c.content);
    const std::vector<MessagePtr> messages{Msg("system", "sys"), Msg("user", "u"), tool};
    // Counted before the cut: the count sees the whole content.
    size_t counted_bytes = 0;
    TokenLimitedCondenser condenser(1000, "m", [&](std::string_view s) {
      counted_bytes = s.size();
      return int64_t{10};
    });
    CondenseResult got = condenser.Condense(messages);
    EXPECT_TRUE(got.status.has_value()) << c.name;
    EXPECT_EQ(tool->Content, c.want) << c.name;
    EXPECT_GT(counted_bytes, c.content.size()) << c.name;
  }
}

TEST(TokenLimitedCondenser, BudgetZeroCutsTheToolMessageAndFallsBack) {
  auto tool = Msg("tool", std::string(50, 't'));
  const std::vector<MessagePtr> messages{Msg("system", "you help"), Msg("user", "do it"), Msg("assistant", "ok"), tool};
  TokenLimitedCondenser condenser(0, "dravo");  // real token counts
  CondenseResult got = condenser.Condense(messages);
  ASSERT_FALSE(got.status.has_value());
  EXPECT_EQ(got.status.error().String(), kFailed);
  EXPECT_EQ(tool->Content, "");
  // Passes: [0, 2, 3], then r = 2 is the tool message, so r = 3 and [0].
  EXPECT_EQ(got.kept, At(messages, {0}));
  EXPECT_EQ(got.removed, At(messages, {1, 2, 3}));
}

TEST(TokenLimitedCondenser, RealCountsDropOlderMessagesUntilTheyFit) {
  std::vector<MessagePtr> messages{Msg("system", "You are a coding agent.")};
  for (int i = 0; i < 40; ++i) {
    messages.push_back(Msg(i % 2 ? "assistant" : "user", "message " + std::to_string(i) + " " + std::string(200, 'w')));
  }
  const int64_t limit = 400;
  TokenLimitedCondenser condenser(limit, "dravo");
  CondenseResult got = condenser.Condense(messages);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().String();
  EXPECT_EQ(got.kept.front(), messages.front());
  EXPECT_EQ(got.kept.back(), messages.back());
  EXPECT_EQ(got.kept.size() + got.removed.size(), messages.size());
  auto text = SerializeMessages(got.kept);
  ASSERT_TRUE(text.has_value());
  EXPECT_LE(tokenizer::CalDravoTokenCount(*text), limit);
}

TEST(TokenLimitedCondenser, EmptyListFails) {
  int calls = 0;
  TokenLimitedCondenser condenser(10, "m", [&](std::string_view) { return ++calls, int64_t{0}; });
  CondenseResult got = condenser.Condense({});
  ASSERT_FALSE(got.status.has_value());
  EXPECT_EQ(got.status.error().String(), "empty messages");
  EXPECT_TRUE(got.kept.empty());
  EXPECT_EQ(calls, 0);
}

TEST(SerializeMessages, WritesInvalidUtf8AsReplacementAndNullAsNull) {
  auto text = SerializeMessages({Msg("tool", "a\xff"), nullptr});
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"("content":"a)" "\xEF\xBF\xBD" R"(")"), std::string::npos) << *text;
  EXPECT_EQ(text->substr(text->size() - 6), ",null]");
}

TEST(NoOpCondenser, KeepsEverythingAndHoldsMetadata) {
  NoOpCondenser condenser;
  const std::vector<MessagePtr> messages{Msg("system", "s"), Msg("user", "u")};
  CondenseResult got = condenser.Condense(messages);
  EXPECT_EQ(got.kept, messages);
  EXPECT_TRUE(got.removed.empty());
  EXPECT_TRUE(got.status.has_value());
  condenser.AddMetadata("k", 1);
  condenser.AddMetadata("k", std::string("two"));
  ASSERT_EQ(condenser.GetMetadata().size(), 1u);
  EXPECT_EQ(std::any_cast<std::string>(condenser.GetMetadata().at("k")), "two");
}

}  // namespace
}  // namespace kemor::agent_graph::memory::condenser
