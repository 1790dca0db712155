#include "util/completion_text.h"

#include "util/text_helpers.h"

#include <gtest/gtest.h>

namespace kemor::util {
namespace {

const BracketPairs kPairs = {{U'(', U')'}, {U'[', U']'}, {U'{', U'}'}, {U'<', U'>'}};

TEST(CompletionText, Offsets) {
  struct Case {
    std::string text;
    double line, ch;
    int off;
    std::string why;  // "" when valid
  } cases[] = {
      {"ab\ncd", 1, 1, 4, ""},
      {"ab\ncd", 1, 2, 5, ""},
      {"ab\ncd", 1, 3, 0, "file only has 2 lines"},
      {"ab\ncd", 0, 3, 0, "character 3 (zero-based) is beyond line 0 boundary (zero-based)"},
      {"ab", 0, 5, 0, "character 5 (zero-based) is beyond first line boundary"},
      {"é=1", 0, 1.9, 1, ""},
      {"", 0, 0, 0, ""},
      {"a\r\nb", 0, 2, 2, ""},  // a carriage return is an ordinary character
  };
  for (const auto& c : cases) {
    auto [off, ok, why] = RuneOffsetForPosition(ToRunes(c.text), Position{c.line, c.ch});
    EXPECT_EQ(ok, c.why.empty()) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
    if (ok) {
      EXPECT_EQ(off, c.off) << c.text;
    }
  }
}

TEST(CompletionText, PrefixSuffixAndLineContext) {
  EXPECT_EQ(GetPrevContent("ab\ncd", {1, 1}).value(), "ab\nc");
  EXPECT_EQ(GetPrevContent("ab", {0, 5}).error().String(),
            "Cannot get prefix for current completionParam:character 5 (zero-based) is beyond first line boundary");
  EXPECT_EQ(GetPostContent("abcdef", {0, 3}, 10).value(), "def");
  EXPECT_EQ(GetPostContent("abcdef", {0, 3}, 2).value(), "de");
  EXPECT_EQ(GetPostContent("abc", {0, 3}, 2).value(), "");
  EXPECT_EQ(GetPostContent("abc", {2, 0}, 2).error().String(),
            "Cannot get suffix for current completionParam:character 0 (zero-based) is beyond first line boundary");

  struct Ctx {
    std::string line;
    bool num;
    std::string prev;
  } ctxs[] = {{"foo.bar", false, "bar"}, {"x = 12", false, ""}, {"x = 12", true, "12"}, {"a.", false, ""}, {"$v_1", false, "$v_1"}};
  for (const auto& c : ctxs) {
    auto [ctx, st] = GetCurrentLineContext("first\n" + c.line + " tail", 1, static_cast<int>(c.line.size()), c.num, U"");
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(ctx.prevToken, c.prev) << c.line;
    EXPECT_EQ(ctx.linePrefix, c.line);
    EXPECT_EQ(ctx.lineSuffix, " tail");
  }
  EXPECT_EQ(GetCurrentLineContext("a\nb", 2, 0, false, U"").second.error().String(), "invalid line num 2 for line count:2");
  auto [ctx, st] = GetCurrentLineContext("a\nbé", 1, 3, false, U"");
  EXPECT_EQ(st.error().String(), "invalid col num 3 for col count:2");
  EXPECT_EQ(ctx.currentLine, "bé");
  EXPECT_EQ(getPrevToken(U"a-b", false, U"-"), "a-b");
}

TEST(CompletionText, ParsedPrefix) {
  std::string raw = "int a = 1;\nfoo(bar, ba";
  std::string parsed = "int $v$ = 1;\n$f$($v$, ba";
  EXPECT_EQ(GetParsedPrevContent(parsed, raw, "ba", {1, 11}), "int $v$ = 1;\n$f$($v$, ");
  EXPECT_EQ(GetParsedPrevContent(parsed, raw, "", {1, 4}), "int $v$ = 1;\n$f$(");
  EXPECT_EQ(GetParsedPrevContent(parsed, raw, "", {5, 0}), parsed);
  EXPECT_EQ(GetParsedPrevContent(parsed, raw, "", {1, 40}), parsed);
  // Between two symbols: the trailing punctuation of the raw prefix is kept.
  EXPECT_EQ(GetParsedPrevContent("$f$(x)", "f(x)", "", {0, 2}), "$f$(");
}

TEST(CompletionText, PlaceholdersAndQuotes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"foo(\"\")", "foo(\"$0\")"},   {"a[0]", "a[$0]"},       {"x =>", "x => {$0}"}, {"f($0, \"\")", "f($0, \"\")"},
      {"\"\"", "\"\""},                {"a$1b$2", "ab"},        {"call(x.)", "call(x$0)"}, {"\"\" =>", "\"\" => {$0}"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddPlaceholder(c.in), c.out) << c.in;
  EXPECT_EQ(FixQuotes("say('hi"), "say(");
  EXPECT_EQ(FixQuotes("a('b') + `c"), "a('b') + ");
  EXPECT_EQ(FixQuotes("x = \"a\" + \"b"), "x = \"a\" + ");
  EXPECT_EQ(FixQuotes("ok('x')"), "ok('x')");
  EXPECT_TRUE(IsForOrIfStmt("  for (int i"));
  EXPECT_TRUE(IsForOrIfStmt("while(x"));
  EXPECT_FALSE(IsForOrIfStmt("format(x"));
}

TEST(CompletionText, Brackets) {
  struct Case {
    std::string prefix, suffix, prev, content, want;
  } closes[] = {
      {"foo(", "", "", "bar", "bar$0)"},
      {"foo(", ")", "", "bar", "bar"},
      {"x = [a, f(", "", "", "1", "1$0)]"},
      {"List<", "", "", "String", "String$0>"},
      {"if (a < b", "", "", ") {", ") {$0}"},
      {"for (int i = 0; i < n", "", "", "; i++) {", "; i++) {$0}"},
      {"obj.fo", "", "fo", "o(1", "o(1$0)"},
      {"x = ", "", "", "a)", "a)"},  // an unmatched closer is ignored
  };
  for (const auto& c : closes) EXPECT_EQ(CloseBrackets(c.prefix, c.suffix, c.prev, c.content, kPairs), c.want) << c.prefix;

  const BracketPairs paren = {{U'(', U')'}};
  EXPECT_EQ(TrimBrackets("foo(", "", "a) + b)", paren), "a");
  EXPECT_EQ(TrimBrackets("x = ", ")", "f(a))", paren), "f(a");  // the suffix closes f(
  EXPECT_EQ(TrimBrackets("x = ", "", "f(a)", paren), "f(a)");
  EXPECT_EQ(RemoveSurplusBracket("foo(", "", "a))", paren), "a)");
  EXPECT_EQ(RemoveSurplusBracket("foo(", ")", "a)", paren), "a");
  EXPECT_EQ(RemoveSurplusBracket("foo((", ")", "a))", paren), "a)");
  EXPECT_EQ(RemoveSurplusBracket("", "", "f(a)", paren), "f(a)");
}

TEST(CompletionText, RepeatedCode) {
  EXPECT_TRUE(RepeatCodeTokens("x = a.b(c); y = ", "a.b(c);", "", ""));
  EXPECT_FALSE(RepeatCodeTokens("int x = ", "compute(y);", "", ""));
  EXPECT_FALSE(RepeatCodeTokens("", "x", "", ""));
  EXPECT_TRUE(RepeatCodeTokens("x = a.b(c); y = a", "a.b(c);", "", "a"));  // the typed token is not counted twice
}

}  // namespace
}  // namespace kemor::util
