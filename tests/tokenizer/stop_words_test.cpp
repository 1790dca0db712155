// The segmenter's stop-word set, read from jieba's stop list.
#include "tokenizer/stop_words.h"

#include <gtest/gtest.h>

namespace kemor::tokenizer {
namespace {

TEST(StopWords, ParsedLinesKeepPunctuationAndChineseOnly) {
  const auto set = ParseStopWords(
      "_\r\n"
      "  ,  \n"
      "\n"
      " \n"
      "\xE3\x80\x80\n"          // a line holding only the ideographic space
      "\xE7\x9A\x84\n"          // 的
      "\xEF\xBC\x8C\n"          // full-width comma
      "the\n"
      "8\n"
      "e.g.,\n"
      "&quot;\n"
      "--");
  const struct {
    const char* word;
    bool stop;
  } cases[] = {
      {"_", true},      {",", true},  {"\xE7\x9A\x84", true}, {"\xEF\xBC\x8C", true}, {"--", true},
      {"the", false},   {"8", false}, {"e.g.,", false},       {"&quot;", false},      {"", false},
      {"\xE3\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(set.count(c.word) == 1, c.stop) << c.word;
  EXPECT_EQ(set.size(), 5u);
}

TEST(StopWords, TheSegmentersSetFromTheResourceFolder) {
  auto tok = NewJiebaTokenizer(true);
  const struct {
    const char* word;
    bool stop;
  } cases[] = {
      {"_", true},  {"+", true},   {"<", true},   {"\xE7\x9A\x84", true},  // 的
      {"a", false}, {"to", false}, {"8", false},  {"_x", false}, {"", false}, {"The", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tok->IsStop(c.word), c.stop) << c.word;
  // Later tokenizers share the set.
  EXPECT_TRUE(NewJiebaTokenizer(false)->IsStop("_"));
}

}  // namespace
}  // namespace kemor::tokenizer
