#include "util/distance/distance.h"

#include <gtest/gtest.h>

namespace kemor::util::distance {
namespace {

TEST(WordLevenshtein, Table) {
  using V = std::vector<std::string>;
  struct C {
    V a, b;
    int dist, pre, suf;
  };
  const std::vector<C> cases = {
      {{"a", "b"}, {"a", "b"}, 0, 2, 0},
      {{"a"}, {"a", "a"}, 1, 1, 0},
      {{}, {}, 0, 0, 0},
      {{"a", "b", "c", "d"}, {"a", "x", "c", "d"}, 1, 1, 2},
      {{}, {"x", "y"}, 2, 0, 0},
      {{"k", "i", "t"}, {"s", "i", "t", "t", "g"}, 3, 0, 0},
      {{"中", "文"}, {"中", "字"}, 1, 1, 0},
      {{"A"}, {"a"}, 1, 0, 0},
  };
  for (const auto& c : cases) {
    auto [d, p, s] = CalculateWordLevenshtein(c.a, c.b);
    EXPECT_EQ(d, c.dist);
    EXPECT_EQ(p, c.pre);
    EXPECT_EQ(s, c.suf);
  }
}

TEST(EditScript, DifferencesTable) {
  EditDistanceCalculator calc;
  struct D {
    std::string src, tgt;
    int pos;
  };
  struct C {
    std::string a, b;
    std::vector<D> want;
  };
  const std::string longA = std::string(2000, 'a') + "X" + std::string(2000, 'b');
  const std::string longB = std::string(2000, 'a') + "Y" + std::string(2000, 'b');
  const std::vector<C> cases = {
      {"same", "same", {}},
      {"", "", {}},
      {"abc", "abd", {{"c", "d", 2}}},
      {"abcdef", "abf", {{"cde", "", 4}}},
      {"bc", "abc", {{"", "a", -1}}},
      {"a1c2e", "abcde", {{"1", "b", 1}, {"2", "d", 3}}},
      {"", "xy", {{"", "xy", -1}}},
      {"xy", "", {{"xy", "", 1}}},
      {"名字", "名称", {{"字", "称", 1}}},
      {"a\r\nb", "a\nb", {{"\r", "", 1}}},
      {longA, longB, {{"X", "Y", 2000}}},
  };
  for (const auto& c : cases) {
    auto got = calc.FindDifferences(c.a, c.b);
    ASSERT_EQ(got.size(), c.want.size()) << c.a.substr(0, 10) << "|" << c.b.substr(0, 10);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].SourcePart, c.want[i].src);
      EXPECT_EQ(got[i].TargetPart, c.want[i].tgt);
      EXPECT_EQ(got[i].StartPosition, c.want[i].pos);
    }
  }
  auto [d, ops] = calc.CalculateEditDistanceWithOperations("ab", "b");
  EXPECT_EQ(d, 1);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].Type, "删除");
  EXPECT_EQ(ops[0].OldChar, U'a');
  auto [d2, ops2] = calc.CalculateEditDistanceWithOperations("a", "xa");
  ASSERT_EQ(ops2.size(), 1u);
  EXPECT_EQ(ops2[0].Type, "插入");
  EXPECT_EQ(ops2[0].Position, 0);
  EXPECT_EQ(d2, 1);
}

TEST(ChineseText, Classes) {
  EditDistanceCalculator calc;
  EXPECT_TRUE(calc.IsAllChineseText("中文，测试！"));
  EXPECT_FALSE(calc.IsAllChineseText("中文a"));
  EXPECT_FALSE(calc.IsAllChineseText("中文1"));
  EXPECT_FALSE(calc.IsAllChineseText("中\t文"));
  EXPECT_FALSE(calc.IsAllChineseText(""));
  EXPECT_TRUE(calc.IsAllChineseText("\\u4e2d\\u6587"));
  EXPECT_FALSE(calc.IsAllChineseText("\xff"));
  EXPECT_TRUE(calc.ContainPureChineseText("hello 世 world"));
  EXPECT_FALSE(calc.ContainPureChineseText("ひらがな"));
  EXPECT_FALSE(calc.ContainPureChineseText(""));
  EXPECT_TRUE(calc.ContainPureChineseText("x\\u4e16"));
}

}  // namespace
}  // namespace kemor::util::distance
