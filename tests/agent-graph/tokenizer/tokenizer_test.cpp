// The cl100k pre-tokeniser and byte-pair encoder against ids made by the npm tiktoken package, the
// rank-file checks and the counter's fallback when the tables do not load.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent-graph/token_fixture.h"
#include "agent-graph/tokenizer/encoding.h"
#include "agent-graph/tokenizer/split.h"
#include "agent-graph/tokenizer/tokenizer.h"
#include "core/telemetry/log_capture.h"

namespace kemor::agent_graph::tokenizer {
namespace {

std::vector<std::string> Pieces(std::string_view text) {
  std::vector<std::string> out;
  Splitter split(text);
  std::string_view piece;
  while (split.Next(piece)) out.emplace_back(piece);
  return out;
}

TEST(Splitter, CutsAsThePatternDoes) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // Expected pieces are those of the pattern under a backtracking engine.
  const Case cases[] = {
      {"", {}},
      {"a  b", {"a", " ", " b"}},
      {"x    42", {"x", "   ", " ", "42"}},
      {"  \n  y", {"  \n", " ", " y"}},
      {"end   ", {"end", "   "}},
      {"\r\n\r\n z", {"\r\n\r\n", " z"}},
      {"DON'T 'Sam 'LL", {"DON", "'T", " '", "Sam", " '", "LL"}},
      {"we're it'll I'VE 'd", {"we", "'re", " it", "'ll", " I", "'VE", " '", "d"}},
      {"'\xC5\xBF", {"'\xC5\xBF"}},
      {".hello (world", {".hello", " (", "world"}},
      {"abc12345", {"abc", "123", "45"}},
      {" ;;\n\nx", {" ;;\n\n", "x"}},
      {"नमस्ते", {"नमस", "्त", "े"}},
      {"😀a b😀", {"😀a", " b", "😀"}},
      {"\t\tx", {"\t", "\tx"}},
      {"a\u3000\u3000b", {"a", "\u3000", "\u3000b"}},
      {"\u00a0b", {"\u00a0b"}},
      // Invalid UTF-8: each stray byte is punctuation of its own byte.
      {"a\xff\xfe b\xC3", {"a", "\xff\xfe", " b", "\xC3"}},
      {"\xE4\xB8x", {"\xE4\xB8", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pieces(c.text), c.want) << c.text;
}

class EncodingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto enc = LoadDravoEncoding();
    ASSERT_TRUE(enc.has_value()) << enc.error().String();
    encoding_ = *enc;
    fixture_ = new testing::TokenFixture(testing::LoadTokenFixture());
  }
  static void TearDownTestSuite() {
    encoding_.reset();
    delete fixture_;
  }
  static inline std::shared_ptr<const Encoding> encoding_;
  static inline testing::TokenFixture* fixture_ = nullptr;
};

TEST_F(EncodingTest, IdsAndCountsMatchTheFixture) {
  ASSERT_GE(fixture_->cases.size(), 50u) << testing::TokenFixturePath();
  EXPECT_EQ(encoding_->RankCount(), 100256u);
  for (const testing::TokenCase& c : fixture_->cases) {
    EXPECT_EQ(encoding_->Encode(c.text), c.ids) << c.name;
    EXPECT_EQ(encoding_->Count(c.text), static_cast<int64_t>(c.ids.size())) << c.name;
    EXPECT_EQ(CalDravoTokenCount(c.text), static_cast<int64_t>(c.ids.size())) << c.name;
  }
}

TEST_F(EncodingTest, LongMixedTextCountMatchesTheFixture) {
  ASSERT_GT(fixture_->mixed_count, 0);
  EXPECT_EQ(CalDravoTokenCount(testing::MixedText(*fixture_)), fixture_->mixed_count);
}

TEST(EncodingLoad, RejectsBrokenRankFiles) {
  const std::string pat = nlohmann::json(std::string(kCl100kPattern)).dump();
  std::string all_bytes = "x 0";
  for (int b = 0; b < 256; ++b) {
    const unsigned char c = static_cast<unsigned char>(b);
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    all_bytes += ' ';
    all_bytes += kAlphabet[c >> 2];
    all_bytes += kAlphabet[(c & 3) << 4];
    all_bytes += "==";
  }
  struct Case {
    std::string name;
    std::string text;
    std::string want_error;  // empty: loads
  };
  const Case cases[] = {
      {"every byte", R"({"pat_str":)" + pat + R"(,"special_tokens":{"<|x|>":300},"bpe_ranks":")" + all_bytes + R"("})", ""},
      {"not json", "{", "ranks file is not a JSON object"},
      {"other pattern", R"({"pat_str":"\\s+","bpe_ranks":""})", "unsupported split pattern \\s+"},
      {"no ranks", R"({"pat_str":)" + pat + "}", "ranks file has no bpe_ranks"},
      {"missing a byte", R"({"pat_str":)" + pat + R"(,"bpe_ranks":"x 0 QQ=="})", "ranks miss a single byte"},
      {"bad base64", R"({"pat_str":)" + pat + R"(,"bpe_ranks":"x 0 Q*=="})", "ranks line 1: bad base64 token"},
      {"bad rank", R"({"pat_str":)" + pat + R"(,"bpe_ranks":"x -1 QQ=="})", "ranks line 1: bad rank"},
      {"twice", R"({"pat_str":)" + pat + R"(,"bpe_ranks":"x 0 QQ== QQ=="})", "ranks line 1: token listed twice"},
      {"bad special", R"({"pat_str":)" + pat + R"(,"special_tokens":{"<|x|>":"1"},"bpe_ranks":")" + all_bytes + R"("})",
       "bad special token <|x|>"},
  };
  for (const Case& c : cases) {
    auto enc = Encoding::Parse(c.text);
    if (c.want_error.empty()) {
      ASSERT_TRUE(enc.has_value()) << c.name << ": " << enc.error().String();
      // Bytes alone: each byte one token, the special token one.
      EXPECT_EQ((*enc)->Encode("ab<|x|>"), (std::vector<uint32_t>{'a', 'b', 300})) << c.name;
    } else {
      ASSERT_FALSE(enc.has_value()) << c.name;
      EXPECT_EQ(enc.error().String(), c.want_error) << c.name;
    }
  }
  auto missing = Encoding::LoadFile("/nonexistent/cl100k_base.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().String(), "open /nonexistent/cl100k_base.json: No such file or directory");
}

TEST(TokenCounter, FailedLoadIsLoggedOnceAndCountsFallBackToBytes) {
  auto& log = testlog::LogCapture::Get();
  log.Clear();
  std::atomic<int> loads = 0;
  TokenCounter counter([&]() -> base::Result<std::shared_ptr<const Encoding>> {
    ++loads;
    return base::Fail("open res/cl100k_base.json: No such file or directory");
  });
  std::vector<std::thread> threads;
  std::vector<int64_t> counts(8);
  for (size_t i = 0; i < counts.size(); ++i) {
    threads.emplace_back([&, i] { counts[i] = counter.Count(std::string(4 * i + 3, 'x')); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], static_cast<int64_t>(i)) << i;
  EXPECT_EQ(loads.load(), 1);
  ASSERT_FALSE(counter.LoadStatus().has_value());
  EXPECT_EQ(log.Matching("ERROR init dravo tokenizer fail").size(), 1u);
}

TEST(TokenCounter, LoadsOnceForAllThreads) {
  std::atomic<int> loads = 0;
  TokenCounter counter([&] {
    ++loads;
    return LoadDravoEncoding();
  });
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (counter.Count("hello world") != 2) ++wrong;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(counter.LoadStatus().has_value());
}

}  // namespace
}  // namespace kemor::agent_graph::tokenizer
