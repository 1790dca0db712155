#include "chat/service/apply_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kemor::chat::service {
namespace {

TEST(ApplyText, TransLF) {
  struct Case {
    std::string content, from, to, pre, kind, want;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "\r\n", "\n", "", "0", "a\nb\n"},
      {"a\nb\n", "\n", "\r\n", "x\r\ny", "1", "a\r\nb\r\n"},
      // Already holds the target ending: left alone.
      {"a\r\nb\nc", "\n", "\r\n", "x\r\ny", "1", "a\r\nb\nc"},
      // The earlier text does not use the target ending.
      {"a\nb", "\n", "\r\n", "x\ny", "1", "a\nb"},
      {"a\r\nb", "\r\n", "\n", "", "2", "a\r\nb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransLF(c.content, c.from, c.to, c.pre, c.kind), c.want) << c.kind << " " << c.content;
  }
}

TEST(ApplyText, RemoveSideSpaceLine) {
  EXPECT_EQ(removeSideSpaceLine("\n  \n\tfoo\n  bar  \n\n \n"), "\tfoo\n  bar");
  EXPECT_EQ(removeSideSpaceLine("x"), "x");
  EXPECT_EQ(removeSideSpaceLine(" \n\n"), "");
  EXPECT_EQ(removeSideSpaceLine(""), "");
  // Ideographic spaces are white space too.
  EXPECT_EQ(removeSideSpaceLine("\u3000\nfoo\u3000"), "foo");
}

TEST(ApplyText, Similarities) {
  EXPECT_DOUBLE_EQ(calLevensheinSimilarity("a", "b"), 0.5);
  EXPECT_DOUBLE_EQ(calLevensheinSimilarity("  if (x) {\n    y();\n  }", "if (x) {\n\ty();\n}"), 1.0);
  EXPECT_DOUBLE_EQ(calLevensheinSimilarity("", ""), 1.0);
  // Characters, not bytes: "你好\n" against "你们\n" is one edit in three characters.
  EXPECT_DOUBLE_EQ(calLevensheinSimilarity("你好", "你们"), 1.0 - 1.0 / 3.0);

  // Four lines of text2: one shared statement; the comment, the short line and the blank line do not count.
  EXPECT_DOUBLE_EQ(calSameSimiliarity("int a = 1;\nint b = 2;", "  int a = 1;\n// int b = 2;\nx\n"), 0.25);
  EXPECT_DOUBLE_EQ(calSameSimiliarity("abc", "zzzz"), 0.0);

  // Elision lines and deletion prefixes are left out before comparing.
  const std::string proposal = "int a = 1;\n// ... existing code ...\n// Deleted: int b = 2;";
  EXPECT_NEAR(calMergedSimilarity(proposal, "int a = 1;\nint b = 2;"), 1.0 + 2.0 * 2.0 / 3.0, 1e-9);
}

TEST(ApplyText, MatchLineAndBlocks) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"return total;", "return total; // sum of all", true},
      {"return total; // sum of all", "return total;", true},
      {"", "}", false},
      {"}", "  ", false},
      {" ", "", true},
      {"return computeTotal(items);", "return computeTotals(items);", true},
      {"return computeTotal(items);", "throw new Error(items);", false},
      {"    foo();", "foo();", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matchLine(c.a, c.b), c.want) << c.a << " | " << c.b;

  EXPECT_EQ(compareBlockContainsEquals("a();\nb();\n", "\n  a();\n  b();"), std::make_pair(true, true));
  EXPECT_EQ(compareBlockContainsEquals("a();\nb();\nc();", "a();\nb();"), std::make_pair(true, false));
  EXPECT_EQ(compareBlockContainsEquals("a();\nb();", "a();\nzzz_other_call();"), std::make_pair(false, false));
}

TEST(ApplyText, RemoveCommentLineBlock) {
  struct Case {
    std::string name, in, want;
  };
  const Case cases[] = {
      {"deletion block", "// Deleted: /*\n// old one\n// old two\n// */\nint x = 1;", "int x = 1;\n"},
      {"single comments", "a();\n  // Deleted: b();\n# Deleted: c\nd();", "a();\nd();\n"},
      {"chinese marker", "// 删除: b();\nkeep();", "keep();\n"},
      // The second marker's pass reads the first pass's output, which ends with a line break.
      {"both markers", "// Deleted: a\n// 删除: b\nc", "c\n\n"},
      {"marker after code stays", "x = 1; // Deleted: old", "x = 1; // Deleted: old\n"},
      {"ordinary comment after the block ends it", "// Deleted: /*\n// gone\nkeep();\n// stays", "keep();\n// stays\n"},
      {"no marker: unchanged", "a\nb\n", "a\nb\n"},
      {"everything dropped", "// Deleted: a", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(removeCommentLineBlock(c.in), c.want) << c.name;
}

TEST(ApplyText, DeltaPrefixAndMarkerExchange) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"    // Deleted: return x;", " return x;"},
      {"#Deleted:x", "x"},
      {"// 删除:foo()", "foo()"},
      {"//Deleted: y", " y"},
      {"return x; // Deleted: y", "return x; // Deleted: y"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(removeDeltaPrefixLine(c.in), c.want) << c.in;

  EXPECT_EQ(fixRemoveCommentLineBlock("  // Deleted: a\n# Deleted: b\nx Deleted: c\n", "Deleted:", "删除:"),
            "  // 删除: a\n# 删除: b\nx Deleted: c\n\n");
  EXPECT_EQ(fixRemoveCommentLineBlock("a\nb", "Deleted:", "删除:"), "a\nb");
}

TEST(ApplyText, AdjustApplyContent) {
  const std::string target =
      "class A {\n"
      "    // ... existing code ...\n"
      "    int a; // ... existing code ...\n"
      "    /* ... existing code ... */\n"
      "  # ... existing code ...\n"
      "    // Deleted: int b;\n"
      "}\n";
  EXPECT_EQ(adjustApplyContent("unused", "unused", target),
            "class A {\n"
            "    int a; // ... existing code ...\n"
            "    /* ... existing code ... */\n"
            "}\n\n");
  EXPECT_EQ(adjustApplyContent("", "", "x"), "x");
  EXPECT_EQ(adjustApplyContent("", "", "x\n  // ... existing code ...\ny\n"), "x\ny\n");
}

TEST(ApplyText, MinIndent) {
  EXPECT_EQ(getMinIndent({"      a", "", "  b", "\t\tc", "  d"}), "  ");
  EXPECT_EQ(getMinIndent({"x", "  y"}), "");
  EXPECT_EQ(getMinIndent({"", "   "}), "");
  EXPECT_EQ(getMinIndent({}), "");
}

TEST(ApplyText, LinesAndTrim) {
  EXPECT_EQ(apply_text::SplitLines("a\nb\n"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(apply_text::SplitLines(""), (std::vector<std::string>{""}));
  EXPECT_EQ(apply_text::JoinLines({"a", "b", ""}), "a\nb\n");
  EXPECT_THROW(apply_text::JoinLines({"a"}, 2, 1), std::out_of_range);
  EXPECT_THROW(apply_text::LineAt({"a"}, 1), std::out_of_range);
  EXPECT_EQ(apply_text::Trim("\u3000 x \u00a0"), "x");
  EXPECT_EQ(apply_text::LeadingSpace("\t  x "), "\t  ");
  EXPECT_EQ(apply_text::LeadingSpace("   "), "");
  EXPECT_EQ(apply_text::CharLevenshtein("kitten", "sitting"), 3);
  EXPECT_EQ(apply_text::CharLevenshtein("中文", "中午"), 1);
  EXPECT_TRUE(apply_text::ChanceHit(100));
  EXPECT_FALSE(apply_text::ChanceHit(0));
}

}  // namespace
}  // namespace kemor::chat::service
