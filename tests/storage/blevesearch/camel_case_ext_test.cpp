// The camel-case token filter: the split of one term, and the stream it makes with positions,
// offsets and the segmenter's stop words.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "storage/blevesearch/camel_case_ext.h"
#include "tokenizer/stop_words.h"

namespace kemor::storage::blevesearch {
namespace {

using Parts = std::vector<std::string>;

// The five substitutions as regular expressions, the reference the hand-written split must equal.
Parts SplitWithRe2(std::string s) {
  static const RE2* patterns[] = {
      new RE2("([A-Z]+)([A-Z][a-z])"), new RE2("([a-z\\d])([A-Z])"), new RE2("(\\D)(\\d)"),
      new RE2("(\\d)(\\D)"),           new RE2("([^A-Za-z0-9\\s]+)([A-Za-z0-9])"),
  };
  for (const RE2* p : patterns) RE2::GlobalReplace(&s, *p, "\\1 \\2");
  const char* ws = "\t\n\f\r ";
  const size_t b = s.find_first_not_of(ws);
  s = b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(ws) - b + 1);
  Parts out;
  for (size_t start = 0;;) {
    const size_t sp = s.find(' ', start);
    out.push_back(s.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return out;
}

TEST(SplitCamelCase, Table) {
  const struct {
    const char* term;
    Parts parts;
  } cases[] = {
      {"JSONParserError", {"JSON", "Parser", "Error"}},
      {"x86_64", {"x", "86", "_", "64"}},
      {"utf8Decode", {"utf", "8", "", "Decode"}},
      {"parseJSON", {"parse", "JSON"}},
      {"ABC", {"ABC"}},
      {"x", {"x"}},
      {"++", {"++"}},
      {"foo_bar", {"foo_", "bar"}},
      {"snake_case_name", {"snake_", "case_", "name"}},
      {"", {""}},
      {"  padded  ", {"padded"}},
      {"HTTPServer2Go", {"HTTP", "Server", "2", "", "Go"}},
      // Non-ASCII characters are neither letters nor digits, and stay with what precedes them.
      {"caf\xC3\xA9" "2x", {"caf\xC3\xA9", "2", "x"}},
      {"\xE4\xB8\xAD" "abc", {"\xE4\xB8\xAD", "abc"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitCamelCase(c.term), c.parts) << c.term;
    EXPECT_EQ(SplitWithRe2(c.term), c.parts) << c.term << " (reference)";
  }
}

// Terms drawn from the characters the five patterns tell apart split as the expressions split them.
TEST(SplitCamelCase, AgreesWithTheExpressionsOnGeneratedTerms) {
  const std::string alphabet = "AZBaqz0919_-+. \t";
  std::mt19937 rng(65);
  std::uniform_int_distribution<size_t> len(0, 12), pick(0, alphabet.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string term;
    for (size_t n = len(rng); n > 0; --n) term += alphabet[pick(rng)];
    ASSERT_EQ(splitCamelCase(term), SplitWithRe2(term)) << "term: [" << term << "]";
  }
}

struct Want {
  std::string term;
  int position, start, end;
};

std::vector<Want> FilterRun(const TokenFilter& f, TokenStream in) {
  std::vector<Want> out;
  for (const auto& t : f.Filter(std::move(in))) out.push_back({t.Term, t.Position, t.Start, t.End});
  return out;
}

Token In(std::string term, int start = 0) {
  Token t;
  t.Start = start;
  t.End = start + static_cast<int>(term.size());
  t.Term = std::move(term);
  t.Position = 7;  // the filter numbers its output itself
  return t;
}

bool operator==(const Want& a, const Want& b) {
  return a.term == b.term && a.position == b.position && a.start == b.start && a.end == b.end;
}
std::ostream& operator<<(std::ostream& os, const Want& w) {
  return os << "{" << w.term << " pos " << w.position << " " << w.start << "-" << w.end << "}";
}

class CamelCaseExtFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCamelCaseExt();
    auto f = NewTokenFilter(kCamelCaseExtFilter);
    ASSERT_TRUE(f) << f.error().String();
    filter = *f;
  }
  std::shared_ptr<const TokenFilter> filter;
};

TEST_F(CamelCaseExtFilterTest, OneTokenTable) {
  ASSERT_TRUE(tokenizer::NewJiebaTokenizer(true)->IsStop("_"));
  const struct {
    const char* term;
    std::vector<Want> out;
  } cases[] = {
      {"JSONParserError", {{"JSONParserError", 1, 0, 15}, {"JSON", 2, 0, 4}, {"Parser", 3, 4, 10}, {"Error", 4, 10, 15}}},
      // The underscore is a stop word: 64 starts where 86 ended.
      {"x86_64", {{"x86_64", 1, 0, 6}, {"x", 2, 0, 1}, {"86", 3, 1, 3}, {"64", 4, 3, 5}}},
      {"utf8Decode", {{"utf8Decode", 1, 0, 10}, {"utf", 2, 0, 3}, {"8", 3, 3, 4}, {"", 4, 4, 4}, {"Decode", 5, 4, 10}}},
      {"parseJSON", {{"parseJSON", 1, 0, 9}, {"parse", 2, 0, 5}, {"JSON", 3, 5, 9}}},
      {"ABC", {{"ABC", 1, 0, 3}}},
      {"x", {{"x", 1, 0, 1}}},
      {"++", {{"++", 1, 0, 2}}},
      {"foo_bar", {{"foo_bar", 1, 0, 7}, {"foo_", 2, 0, 4}, {"bar", 3, 4, 7}}},
      {"snake_case_name",
       {{"snake_case_name", 1, 0, 15}, {"snake_", 2, 0, 6}, {"case_", 3, 6, 11}, {"name", 4, 11, 15}}},
      // A whole term that is a stop word stays.
      {"_", {{"_", 1, 0, 1}}},
      // Part lengths count characters: é is one, an invalid byte is one.
      {"caf\xC3\xA9" "2x", {{"caf\xC3\xA9" "2x", 1, 0, 7}, {"caf\xC3\xA9", 2, 0, 4}, {"2", 3, 4, 5}, {"x", 4, 5, 6}}},
      {"a\xFF" "1", {{"a\xFF" "1", 1, 0, 3}, {"a\xFF", 2, 0, 2}, {"1", 3, 2, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterRun(*filter, {In(c.term)}), c.out) << c.term;
}

TEST_F(CamelCaseExtFilterTest, StreamNumbersItsOutputAndPartsFollowTheirToken) {
  Token keyword = In("getValue", 20);
  keyword.Type = TokenType::Numeric;
  keyword.KeyWord = true;
  const TokenStream out = filter->Filter({In("fooBar", 3), In("x", 10), keyword});
  const std::vector<Want> want = {{"fooBar", 1, 3, 9}, {"foo", 2, 3, 6},     {"Bar", 3, 6, 9},      {"x", 4, 10, 11},
                                  {"getValue", 5, 20, 28}, {"get", 6, 20, 23}, {"Value", 7, 23, 28}};
  std::vector<Want> got;
  for (const auto& t : out) got.push_back({t.Term, t.Position, t.Start, t.End});
  EXPECT_EQ(got, want);
  // Parts carry their token's type and keyword flag.
  for (size_t i = 4; i < out.size(); ++i) {
    EXPECT_EQ(out[i].Type, TokenType::Numeric) << out[i].Term;
    EXPECT_TRUE(out[i].KeyWord) << out[i].Term;
  }
  EXPECT_FALSE(out[1].KeyWord);
}

TEST_F(CamelCaseExtFilterTest, RegisteredOnceUnderItsName) {
  RegisterCamelCaseExt();  // again: no second entry, no failure
  EXPECT_FALSE(RegisterTokenFilter(kCamelCaseExtFilter, [](const AnalysisConfig&) {
    return base::Result<std::shared_ptr<const TokenFilter>>(nullptr);
  }));
  auto f = NewTokenFilter(kCamelCaseExtFilter, {{"ignored", "setting"}});
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)->Filter({In("aB")}).size(), 3u);
}

}  // namespace
}  // namespace kemor::storage::blevesearch
