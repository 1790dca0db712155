#include "util/text_diff.h"

#include <gtest/gtest.h>

namespace kemor::util {
namespace {

TEST(ComputeDiff, Table) {
  struct C {
    std::string a, b;
    int add, del, mod, addChars, delChars;
  };
  const std::string longLine(100000, 'x');
  const std::vector<C> cases = {
      {"", "", 1, 0, 0, 0, 0},
      {"", "a\nbb", 2, 0, 0, 3, 0},
      {"a\n b \n", "", 0, 3, 0, 0, 2},
      {"a\nb\n", "a\nB\nc\n", 1, 0, 1, 1, 0},
      {"x\n0123456789\ny\n", "x\n0123\ny\n", 0, 0, 1, 0, 6},
      {"a\r\nb\r\n", "a\r\nc\r\n", 0, 0, 1, 0, 0},
      {"中文\n", "中文字\n", 0, 0, 1, 3, 0},
      {longLine + "\n", longLine + "y\n", 0, 0, 1, 1, 0},
      {"same\n", "same\n", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto d = ComputeDiff(c.a, c.b);
    EXPECT_EQ(d.addCounts, c.add) << c.a.substr(0, 20) << "|" << c.b.substr(0, 20);
    EXPECT_EQ(d.delCounts, c.del) << c.a.substr(0, 20);
    EXPECT_EQ(d.modCounts, c.mod) << c.a.substr(0, 20);
    EXPECT_EQ(d.addChars, c.addChars) << c.a.substr(0, 20);
    EXPECT_EQ(d.delChars, c.delChars) << c.a.substr(0, 20);
  }
  auto d = ComputeDiff("a\nb\n", "a\nB\nc\n");
  EXPECT_EQ(d.addLines, (std::vector<std::string>{"B\n", "c\n"}));
  EXPECT_EQ(d.delLines, std::vector<std::string>{"b\n"});
}

TEST(GetDiff, UnifiedTable) {
  struct C {
    std::string a, b, want;
  };
  const std::vector<C> cases = {
      {"same\n", "same\n", ""},
      {"", "", ""},
      {"a", "b", "--- Original\n+++ Modified\n@@ -1 +1 @@\n-a\n+b\n"},
      {"", "x\n", "--- Original\n+++ Modified\n@@ -1 +1,2 @@\n+x\n \n"},
      {"a\r\nb\r\n", "a\nb\n", "--- Original\n+++ Modified\n@@ -1,3 +1,3 @@\n-a\r\n-b\r\n+a\n+b\n \n"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nX\n6\n7\n8\n9\n",
       "--- Original\n+++ Modified\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n"},
      {"a\nb\n", "b\n", "--- Original\n+++ Modified\n@@ -1,3 +1,2 @@\n-a\n b\n \n"},
      {"é\n", "è\n", "--- Original\n+++ Modified\n@@ -1,2 +1,2 @@\n-é\n+è\n \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDiff(c.a, c.b).value(), c.want) << c.a << "|" << c.b;
  std::string big(50000, 'q');
  auto d = GetDiff(big, big + "r").value();
  EXPECT_EQ(d, "--- Original\n+++ Modified\n@@ -1 +1 @@\n-" + big + "\n+" + big + "r\n");
}

TEST(GetDiff, SeparateHunks) {
  std::string a, b;
  for (int i = 0; i < 20; ++i) {
    a += std::to_string(i) + "\n";
    b += (i == 2 || i == 15 ? "x" : std::to_string(i)) + "\n";
  }
  std::string d = GetDiff(a, b).value();
  EXPECT_NE(d.find("@@ -1,6 +1,6 @@\n 0\n 1\n-2\n+x\n 3\n"), std::string::npos) << d;
  EXPECT_NE(d.find("@@ -13,7 +13,7 @@\n"), std::string::npos) << d;
}

TEST(DiffDerived, DeletedLinesOffsetAndWhitespace) {
  EXPECT_TRUE(GetDeletedLines("a\n", "a\n")->empty());
  EXPECT_EQ(GetDeletedLines("a\nb\nc\nd\n", "a\nc\n").value(), (std::vector<std::string>{"b\n", "d\n"}));
  EXPECT_EQ(GetDeletedLines("a\nb\nc\n", "c\n").value(), std::vector<std::string>{"a\nb\n"});
  EXPECT_EQ(GetDiffWithLineOffset("a", "b", 10).value(), "@@ -11,1 +11,1 @@\n-a\n+b\n");
  EXPECT_EQ(GetDiffWithLineOffset("x\n", "x\n", 10).value(), "");
  EXPECT_EQ(GetDiffWithLineOffset("a\nb\n", "b\n", 5).value(), "@@ -6,3 +6,2 @@\n-a\n b\n \n");
  EXPECT_TRUE(IsWhitespaceChange("a b", "ab\n"));
  EXPECT_TRUE(IsWhitespaceChange("x", "x"));
  EXPECT_FALSE(IsWhitespaceChange("a\xc2\xa0" "b", "ab"));
  EXPECT_TRUE(IsWhitespaceChange("a\r\n\tb", "a b"));
}

TEST(ComputeLineDiff, FragmentsAndInnerChanges) {
  auto f = ComputeLineDiff("keep\nold line\nend\n", "keep\nnew line\nend\n").value();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].StartLine1, 1);
  EXPECT_EQ(f[0].EndLine1, 2);
  EXPECT_EQ(f[0].StartOffset1, 5);
  EXPECT_EQ(f[0].EndOffset1, 14);
  EXPECT_EQ(f[0].StartOffset2, 5);
  ASSERT_FALSE(f[0].InnerFragments.empty());
  // "old" -> "new": every inner fragment lies inside the changed lines.
  for (const auto& d : f[0].InnerFragments) {
    EXPECT_GE(d.StartOffset1, 5);
    EXPECT_LE(d.EndOffset1, 14);
  }
  std::string rebuilt;
  std::string a = "keep\nold line\nend\n\n", b = "keep\nnew line\nend\n\n";
  size_t p = 0;
  for (const auto& d : f[0].InnerFragments) {
    rebuilt += a.substr(p, static_cast<size_t>(d.StartOffset1) - p) + b.substr(static_cast<size_t>(d.StartOffset2), static_cast<size_t>(d.EndOffset2 - d.StartOffset2));
    p = static_cast<size_t>(d.EndOffset1);
  }
  rebuilt += a.substr(p);
  EXPECT_EQ(rebuilt, b);

  auto ins = ComputeLineDiff("a\n", "a\nb\n").value();
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_TRUE(ins[0].InnerFragments.empty());
  EXPECT_TRUE(ComputeLineDiff("", "")->empty());
  auto uni = ComputeLineDiff("名字\n", "名称\n").value();
  ASSERT_EQ(uni.size(), 1u);
  ASSERT_EQ(uni[0].InnerFragments.size(), 2u);
  EXPECT_EQ(uni[0].InnerFragments[0], (DiffFragment{3, 6, 3, 3}));
  EXPECT_EQ(uni[0].InnerFragments[1], (DiffFragment{6, 6, 3, 6}));
}

TEST(ConvertFileChanges, SizeCap) {
  EXPECT_EQ(ConvertFileChangesToDiffString({}), "");
  std::string one = ConvertFileChangesToDiffString({{"./a.txt", "a\n", "b\n", "MODIFIED"}});
  EXPECT_EQ(one, "## Current Git Changes\n\n### File: ./a.txt (MODIFIED)\n```diff\n--- Original\n+++ Modified\n"
                 "@@ -1,2 +1,2 @@\n-a\n+b\n \n```\n\n");
  std::vector<FileChangeInfo> many;
  for (int i = 0; i < 40; ++i) many.push_back({"./f" + std::to_string(i), "", std::string(300, 'z') + "\n", "ADD"});
  std::string s = ConvertFileChangesToDiffString(many);
  EXPECT_LE(s.size(), 4130u);
  EXPECT_TRUE(s.ends_with("... (truncated due to size limit)\n") || s.ends_with("... (truncated)\n```\n\n")) << s.substr(s.size() - 60);
  std::vector<FileChangeInfo> huge = {{"./big", "", std::string(10000, 'y'), "ADD"}};
  s = ConvertFileChangesToDiffString(huge);
  EXPECT_TRUE(s.ends_with("... (truncated)\n```\n\n"));
  EXPECT_LE(s.size(), 4130u);
}

TEST(FuzzyCompare, Table) {
  auto c = NewFullwidthHalfwidthComparator();
  struct C {
    std::string a, b;
    bool eq;
  };
  const std::vector<C> cases = {
      {"ＡＢＣ１２３", "ABC123", true},
      {"\xe2\x80\x9cq\xe2\x80\x9d", "\"q\"", true},
      {"a\xef\xb8\x8f", "a", true},
      {"\\u0041", "A", true},
      {"\\u4e2d", "中", true},
      {"abc", "abd", false},
      {"ab", "abc", false},
      {"", "", true},
      {"（ｘ）", "(x)", true},
  };
  for (const auto& t : cases) EXPECT_EQ(c.IsStringFuzzyEqual(t.a, t.b), t.eq) << t.a << " vs " << t.b;
  EXPECT_EQ(c.ToHalfwidth(0xFF21), (std::pair<char32_t, bool>{U'A', true}));
  EXPECT_FALSE(c.ToHalfwidth(U'x').second);
  EXPECT_EQ(UnescapeUnicode("x\\u4e2"), "x\\u4e2");
  EXPECT_EQ(UnescapeUnicode("\\ud83d"), "\xef\xbf\xbd");
  EXPECT_EQ(UnescapeUnicode("\\u4E2Dz"), "中z");
}

TEST(CommitTags, Correction) {
  EXPECT_EQ(LevenshteinDistance("", "abc"), 3);
  EXPECT_EQ(LevenshteinDistance("kitten", "sitting"), 3);
  EXPECT_EQ(LevenshteinDistance("中", "文"), 3);  // bytes
  EXPECT_EQ(FindClosestCommitTag(""), "maintenance");
  EXPECT_EQ(FindClosestCommitTag("BUGFIX"), "bug_fix");
  EXPECT_EQ(ValidateAndCorrectCommitTags({" bug_fix ", "BUG_FIX", "featur_addition", ""}),
            (std::vector<std::string>{"bug_fix", "feature_addition"}));
  EXPECT_EQ(ValidateAndCorrectCommitTags({""}), std::vector<std::string>{"maintenance"});
  EXPECT_EQ(ValidateAndCorrectCommitTags({}), std::vector<std::string>{"maintenance"});
}

}  // namespace
}  // namespace kemor::util
