#include "chat/chains/chain/truncate.h"

#include <gtest/gtest.h>

#include "agent-graph/tokenizer/tokenizer.h"
#include "util/utf8.h"

namespace kemor::chat::chains::chain {
namespace {

using definition::Json;

int64_t Tokens(std::string_view s) { return agent_graph::tokenizer::CalDravoTokenCount(s); }

// n tokens: "x x x ..." ("x" and " x" are one token each).
std::string Words(int64_t n, char w = 'x') {
  std::string s(1, w);
  for (int64_t i = 1; i < n; ++i) {
    s += ' ';
    s += w;
  }
  return s;
}

TEST(TruncateFreeInput, TheLimitInTokensKeepsTheLastLimitBytes) {
  const int64_t limit = ChunkLimit("chat.common");
  ASSERT_GT(limit, 0);
  struct Case {
    const char* name;
    std::string text;
    bool cut;
  };
  const Case cases[] = {
      {"exactly the limit", Words(limit), false},
      {"one token over", Words(limit + 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Tokens(c.text), c.cut ? limit + 1 : limit);
    definition::FreeInputChatContext ctx;
    ctx.text = c.text;
    truncateFreeInputChatContext(ctx);
    if (c.cut) {
      EXPECT_EQ(ctx.text, c.text.substr(c.text.size() - static_cast<size_t>(limit)));
    } else {
      EXPECT_EQ(ctx.text, c.text);
    }
    // The same rule applies to a free-input context sent as JSON.
    Json cut = truncateChatContext("FREE_INPUT", Json{{"text", c.text}, {"chatPrompt", "p"}});
    EXPECT_EQ(cut["text"], ctx.text);
    EXPECT_EQ(cut["chatPrompt"], "p");
  }
}

TEST(TruncatePrompt, TailCutsStartOnAWholeCharacterOrLine) {
  const std::string wide = "aééééé";  // each é is two bytes
  struct Case {
    const char* name;
    std::string task, text;
    int64_t n;
    bool isCode;
    std::string want;
  };
  const Case cases[] = {
      {"no task name keeps the text", "", "abcdef", 2, false, "abcdef"},
      {"a length covering the text keeps it", "T", "abcdef", 6, false, "abcdef"},
      {"the last n bytes", "T", "abcdef", 2, false, "ef"},
      {"a cut inside a character moves to the next one", "T", wide, 5, false, "éé"},
      {"code starts at its next whole line", "T", "one\ntwo\nthree", 7, true, "three"},
      {"code without a line feed keeps the bytes", "T", "abcdef", 3, true, "def"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = truncatePrompt(c.task, c.text, c.n, c.isCode);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(::kemor::util::ValidUtf8(got));
  }
}

TEST(TruncateTextToLimit, CutsInStepsButNeverBelowMinLengthOrOneStep) {
  const std::string long10k = Words(5000);  // 9999 bytes, 5000 tokens
  struct Case {
    const char* name;
    std::string text;
    int64_t minLength, step, limit;
    size_t wantBytes;
  };
  const Case cases[] = {
      {"shorter than minLength stays", Words(100), 500, 10, 5, Words(100).size()},
      {"shorter than a step stays", Words(100), 0, 1000, 5, Words(100).size()},
      {"under the token limit stays", long10k, 100, 100, 6000, long10k.size()},
      // 3999 bytes still count 2000 tokens, so one more step goes.
      {"over the limit loses steps until under it", long10k, 100, 1000, 2000, 2999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncateTextToLimit(c.text, c.minLength, c.step, c.limit).size(), c.wantBytes);
  }
  // Multi-byte text is cut at a character boundary.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "é";
  const std::string cut = truncateTextToLimit(wide, 10, 301, 1);
  EXPECT_TRUE(::kemor::util::ValidUtf8(cut));
  EXPECT_LT(cut.size(), wide.size());
}

definition::CodeReference Ref(int64_t tokens, char w) {
  definition::CodeReference r;
  r.code = Words(tokens, w);
  r.key = std::string(1, w);
  return r;
}

TEST(TruncateTestCase, ReferencesThatDoNotFitAreSkippedUntilLessThan100TokensAreLeft) {
  const int64_t limit = ChunkLimit("chat.testcase");
  ASSERT_GT(limit, 1000);
  struct Case {
    const char* name;
    std::vector<definition::CodeReference> refs;
    std::string wantKeys;
  };
  // The test code costs 10 tokens.
  const Case cases[] = {
      {"a later smaller reference still fits", {Ref(limit - 300, 'a'), Ref(500, 'b'), Ref(100, 'c'), Ref(50, 'd')}, "acd"},
      {"fewer than 100 tokens left stops the filtering", {Ref(limit - 60, 'a'), Ref(500, 'b'), Ref(10, 'c')}, "a"},
      {"everything fits", {Ref(100, 'a'), Ref(100, 'b')}, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    definition::TestcaseGenerationChatContext ctx;
    ctx.testCode = Words(10, 't');
    ctx.selectionCode = "sel";
    ctx.fileCode = "file";
    ctx.referenceCodes = c.refs;
    truncateTestCaseChatContext(ctx);
    std::string keys;
    for (const auto& r : ctx.referenceCodes) keys += r.key;
    EXPECT_EQ(keys, c.wantKeys);
    EXPECT_TRUE(ctx.selectionCode.empty());
    EXPECT_TRUE(ctx.fileCode.empty());
  }
}

TEST(TruncateCodeProblem, EachErrorLineGetsAShareOfTheLimit) {
  const int64_t limit = ChunkLimit("code.problem");
  ASSERT_GT(limit, 100);
  // One line: a fifth of the limit per line; ten lines: a tenth.
  struct Case {
    const char* name;
    int lines;
    int64_t lineTokens;  // message and code together
    bool cut;
  };
  const Case cases[] = {
      {"one line under a fifth stays", 1, limit / 5 - 40, false},
      {"one line at a fifth is cut", 1, limit / 5 + 40, true},
      {"ten lines over a tenth are cut", 10, limit / 10 + 40, true},
      {"ten lines under a tenth stay", 10, limit / 10 - 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    definition::CodeProblemChatContext ctx;
    ctx.fileCode = Words(limit, 'f');
    for (int i = 0; i < c.lines; ++i) {
      definition::ErrorMessageWithCodeLine l;
      l.errorMessage = Words(c.lineTokens / 2, 'm');
      l.code = Words(c.lineTokens - c.lineTokens / 2, 'c');
      ctx.errorMessageWithCodeLines.push_back(l);
    }
    auto out = TruncateCodeProblemChatContext(ctx);
    ASSERT_EQ(out.errorMessageWithCodeLines.size(), static_cast<size_t>(c.lines));
    const int64_t perLine = limit / std::max(c.lines, 5);
    for (const auto& l : out.errorMessageWithCodeLines) {
      const int64_t got = Tokens(l.errorMessage) + Tokens(l.code);
      if (c.cut) {
        EXPECT_LT(got, perLine);
      } else {
        EXPECT_EQ(got, c.lineTokens);
      }
    }
    EXPECT_LT(Tokens(out.fileCode), limit);
  }
  // A small context is returned unchanged.
  definition::CodeProblemChatContext small;
  small.fileCode = "int a;";
  small.errorMessages = {Words(400)};
  EXPECT_EQ(Json(TruncateCodeProblemChatContext(small)), Json(small));
}

TEST(TruncateHistory, TheNewestItemAloneOverTheLimitIsKeptWithItsAnswerCut) {
  auto item = [](std::string task, std::string text, std::string answer, std::string type) {
    definition::ChatHistoryItem h;
    h.chat_task = std::move(task);
    h.chat_context = Json{{"text", std::move(text)}};
    h.chat_answer = std::move(answer);
    h.task_definition_type = std::move(type);
    return h;
  };
  const std::string answer = Words(300);
  auto one = TruncateHistoryIfNecessary({item("FREE_INPUT", "old", "a", ""), item("FREE_INPUT", "q", answer, "custom")}, 50);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].chat_answer, answer.substr(answer.size() - 150));
  auto whole = TruncateHistoryIfNecessary({item("FREE_INPUT", "q", answer, "")}, 50);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].chat_answer, answer);
  // Newest first until the limit: the oldest item is dropped, order stays oldest first.
  auto kept = TruncateHistoryIfNecessary(
      {item("FREE_INPUT", "1", Words(40), ""), item("FREE_INPUT", "2", "b", ""), item("FREE_INPUT", "3", "c", "")}, 40);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ((*kept[0].chat_context)["text"], "2");
  EXPECT_EQ((*kept[1].chat_context)["text"], "3");
  EXPECT_TRUE(TruncateHistoryIfNecessary({}, 10).empty());
}

}  // namespace
}  // namespace kemor::chat::chains::chain
