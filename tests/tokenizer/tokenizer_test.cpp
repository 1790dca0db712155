// Code tokenizers and token estimates.
#include "tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include "agent-graph/tokenizer/tokenizer.h"
#include "lang/markdown/tokenizer/tokenizer.h"
#include "tokenizer/counters.h"

namespace kemor::tokenizer {
namespace {

TEST(CamelCaseTokenizer, SplitsAtCaseDigitAndSymbolRuns) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"ABcD", "A Bc D"},
      {"XMLParser", "XML Parser"},
      {"PDFLoader", "PDF Loader"},
      {"camelCaseWord", "camel Case Word"},
      {"snake_case_name", "snake _ case _ name"},
      {"abc123Def", "abc 123 Def"},
      {"Hello World", "Hello   World"},
      {"ABC", "ABC"},
      {"aB", "a B"},
      {"Ab", "Ab"},
      {"", ""},
      {"ÉtéFort", "Été Fort"},
      {"数据Base", "数据 Base"},
      {std::string("ab\xff" "Cd"), std::string("ab\xff" "Cd")},  // invalid UTF-8 comes back unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(CamelCaseTokenizer(c.in), c.want) << c.in;
}

TEST(SimpleTokenizer, ThreeModes) {
  const std::string code = "foo(bar, $x$)";
  struct Case {
    SimpleTokenizer tok;
    std::vector<std::string> want;
  } cases[] = {
      {SimpleTokenizer(), {"foo", "(", "bar", ",", " ", "$x$", ")"}},
      {SimpleTokenizer(true, false), {"foo(", "bar", ",", " ", "$x$", ")"}},
      {SimpleTokenizer(false, true), {"foo", "bar", "x"}},
      {SimpleTokenizer(true, true), {"foo", "bar", "x"}},  // words win over merge
  };
  for (const auto& c : cases) {
    auto got = c.tok.Tokenize(code);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SimpleTokenizer, DefaultModeJoinsBackToInput) {
  for (const std::string code : {"a  =\tb->c(d[0]);\n  // x", "$a.b[1]$ + @dec fn$(x)", "日本 語"}) {
    auto tokens = NewSimpleTokenizer().Tokenize(code);
    ASSERT_TRUE(tokens.has_value());
    std::string joined;
    for (const auto& t : *tokens) joined += t;
    EXPECT_EQ(joined, code);
    EXPECT_EQ(*NewSimpleTokenizer().Untokenize(code), code);
  }
}

TEST(Counters, ByteEstimates) {
  struct Case {
    std::string text;
    int bytes3;
    int bytes4;
  } cases[] = {
      {"", 1, 1},          {"a", 1, 1},          {"abc", 1, 1},         {"abcd", 1, 1},
      {"abcde", 1, 1},     {"abcdef", 2, 1},     {"abcdefg", 2, 1},     {"abcdefgh", 2, 2},
      {"0123456789", 3, 2}, {"abcdefghijk", 3, 2}, {"日", 1, 1},           {"日本", 2, 1},
      {std::string(1803, 'x'), 601, 450},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetTokenCountWithSimpleAsciiTokenizer(c.text), c.bytes3) << c.text.size();
    EXPECT_EQ(lang::markdown::tokenizer::SimpleTokenizer().Tokenize(c.text), c.bytes4) << c.text.size();
  }
  EXPECT_EQ(GetAsciiCountWithSimpleAsciiTokenizer(7), 21);
}

TEST(Counters, ChunkCountWithFileSize) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 1}, {1500, 1}, {1501, 2}, {3000, 2}, {3001, 3}};
  for (auto [size, want] : cases) EXPECT_EQ(GetChunkCountWithFileSize(size), want) << size;
}

TEST(Counters, DravoCountsForwardToTheModelEncoder) {
  for (const std::string text : {"", "hello world", "func main() { fmt.Println(\"日本\") }"}) {
    const int64_t want = ::kemor::agent_graph::tokenizer::CalDravoTokenCount(text);
    EXPECT_EQ(CalDravoTokenCount(text), want);
    EXPECT_EQ(GetDravoTokenSize(text), want);
  }
  EXPECT_GT(CalDravoTokenCount("hello world, this is a longer text"), CalDravoTokenCount("hello"));
}

}  // namespace
}  // namespace kemor::tokenizer
