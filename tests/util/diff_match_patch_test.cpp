// Character diffs: the short cuts, the bisection, the merge clean-up, code points and the time-out.
#include "util/diff_match_patch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/text_helpers.h"

namespace kemor::util::dmp {
namespace {

std::vector<Diff> D(std::initializer_list<std::pair<Op, std::u32string>> l) {
  std::vector<Diff> out;
  for (const auto& [op, t] : l) out.push_back(Diff{op, t});
  return out;
}

constexpr Op DEL = Op::Delete;
constexpr Op INS = Op::Insert;
constexpr Op EQ = Op::Equal;

TEST(DiffMatchPatch, DiffMain) {
  struct Case {
    std::string name;
    std::u32string a, b;
    std::vector<Diff> want;
  };
  const Options exact{std::chrono::milliseconds(0), 4};
  for (const Case& c : {
           Case{"both empty", U"", U"", {}},
           Case{"equal", U"abc", U"abc", D({{EQ, U"abc"}})},
           Case{"insertion", U"abc", U"ab123c", D({{EQ, U"ab"}, {INS, U"123"}, {EQ, U"c"}})},
           Case{"deletion", U"a123bc", U"abc", D({{EQ, U"a"}, {DEL, U"123"}, {EQ, U"bc"}})},
           Case{"two deletions", U"a123b456c", U"abc", D({{EQ, U"a"}, {DEL, U"123"}, {EQ, U"b"}, {DEL, U"456"}, {EQ, U"c"}})},
           Case{"two insertions", U"abc", U"a123b456c", D({{EQ, U"a"}, {INS, U"123"}, {EQ, U"b"}, {INS, U"456"}, {EQ, U"c"}})},
           Case{"single character swap", U"a", U"b", D({{DEL, U"a"}, {INS, U"b"}})},
           Case{"bisection",
                U"Apples are a fruit.",
                U"Bananas are also fruit.",
                D({{DEL, U"Apple"}, {INS, U"Banana"}, {EQ, U"s are a"}, {INS, U"lso"}, {EQ, U" fruit."}})},
           Case{"code points",
                U"ax\t",
                std::u32string(U"\u0680x") + char32_t(0),
                D({{DEL, U"a"}, {INS, U"\u0680"}, {EQ, U"x"}, {DEL, U"\t"}, {INS, std::u32string(1, char32_t(0))}})},
           Case{"overlaps", U"1ayb2", U"abxab", D({{DEL, U"1"}, {EQ, U"a"}, {DEL, U"y"}, {EQ, U"b"}, {DEL, U"2"}, {INS, U"xab"}})},
           Case{"shorter inside longer", U"abcy", U"xaxcxabc", D({{INS, U"xaxcx"}, {EQ, U"abc"}, {DEL, U"y"}})},
       }) {
    EXPECT_EQ(DiffMain(c.a, c.b, exact), c.want) << c.name;
  }
}

TEST(DiffMatchPatch, TextDiffsAreOnCharactersNotBytes) {
  // 国 and 文 share their first UTF-8 byte; a byte diff would split them.
  auto got = DiffMainText("中文", "中国文");
  std::vector<TextDiff> want{{EQ, "中"}, {INS, "国"}, {EQ, "文"}};
  EXPECT_EQ(got, want);
}

TEST(DiffMatchPatch, CleanupMerge) {
  struct Case {
    std::string name;
    std::vector<Diff> in, want;
  };
  for (const Case& c : {
           Case{"nothing to merge", D({{EQ, U"a"}, {DEL, U"b"}, {INS, U"c"}}), D({{EQ, U"a"}, {DEL, U"b"}, {INS, U"c"}})},
           Case{"equal runs", D({{EQ, U"a"}, {EQ, U"b"}, {EQ, U"c"}}), D({{EQ, U"abc"}})},
           Case{"edits of one kind", D({{DEL, U"a"}, {DEL, U"b"}, {INS, U"c"}, {INS, U"d"}}), D({{DEL, U"ab"}, {INS, U"cd"}})},
           Case{"common prefix and suffix factored out", D({{DEL, U"a"}, {INS, U"abc"}, {DEL, U"dc"}}),
                D({{EQ, U"a"}, {DEL, U"d"}, {INS, U"b"}, {EQ, U"c"}})},
           Case{"empty equal run dropped", D({{EQ, U""}, {INS, U"a"}, {EQ, U"b"}}), D({{INS, U"a"}, {EQ, U"b"}})},
           Case{"slide edit left", D({{EQ, U"a"}, {INS, U"ba"}, {EQ, U"c"}}), D({{INS, U"ab"}, {EQ, U"ac"}})},
           Case{"slide edit right", D({{EQ, U"c"}, {INS, U"ab"}, {EQ, U"a"}}), D({{EQ, U"ca"}, {INS, U"ba"}})},
       }) {
    auto diffs = c.in;
    DiffCleanupMerge(diffs);
    EXPECT_EQ(diffs, c.want) << c.name;
  }
}

// Whatever the path taken (half match, bisection, time-out), the diff turns one text into the other.
TEST(DiffMatchPatch, DiffsRebuildBothTexts) {
  std::mt19937 rng(7);
  auto randomText = [&](size_t n) {
    std::u32string s;
    const std::u32string alphabet = U"abcde \n中文";
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 50; ++round) {
    const auto a = randomText(rng() % 200);
    auto b = a;
    for (int k = 0; k < 5 && !b.empty(); ++k) b[rng() % b.size()] = U'x';
    b.insert(rng() % (b.size() + 1), randomText(rng() % 20));
    for (const auto& opts : {Options{}, Options{std::chrono::milliseconds(0), 4}}) {
      auto diffs = DiffMain(a, b, opts);
      EXPECT_EQ(DiffText1(diffs), a);
      EXPECT_EQ(DiffText2(diffs), b);
      for (size_t i = 1; i < diffs.size(); ++i) EXPECT_NE(diffs[i].op, diffs[i - 1].op);
    }
  }
}

TEST(DiffMatchPatch, TimeOutStillGivesAValidDiff) {
  std::u32string a, b;
  for (int i = 0; i < 4000; ++i) {
    a += U"`Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\n"[i % 70];
    b += U"I am the very model of a modern major general,\nI've information vegetable\n"[i % 73];
  }
  auto diffs = DiffMain(a, b, Options{std::chrono::milliseconds(1), 4});
  EXPECT_EQ(DiffText1(diffs), a);
  EXPECT_EQ(DiffText2(diffs), b);
}

}  // namespace
}  // namespace kemor::util::dmp
