#include "chat/service/snippet_apply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/service/diff_apply_errors.h"
#include "definition/working_space_records.h"

namespace kemor::chat::service {
namespace {

const char* const kWords[] = {"alpha",  "bravo", "charlie", "delta",   "echo",   "foxtrot", "golf",
                              "hotel",  "india", "juliett", "kilo",    "lima",   "mike",    "november",
                              "oscar",  "papa",  "quebec",  "romeo",   "sierra", "tango"};

// "int <word> = <i>;" for file line i (0-based).
std::string Line(int i) { return "int " + std::string(kWords[i]) + " = " + std::to_string(i) + ";"; }
// Modified version of line i.
std::string Changed(int i) { return "int " + std::string(kWords[i]) + " = " + std::to_string(i * 10) + ";"; }

// Lines [from, to) each followed by "\n".
std::string Lines(int from, int to, std::string (*line)(int) = Line) {
  std::string out;
  for (int i = from; i < to; ++i) out += line(i) + "\n";
  return out;
}
const std::string kFile = Lines(0, 19) + Line(19);  // 20 lines, no final line break

std::string Segment(const std::string& start, const std::string& end, const std::string& content) {
  return "<修改片段>\n起始行号：" + start + "\n结束行号：" + end + "\n修改后片段：\n" + content + "\n</修改片段>\n";
}
const std::string kElide = "// ... existing code ...\n";

TEST(SnippetApply, Merges) {
  struct Case {
    std::string name, modification, answer, want;
    std::vector<std::string> parts;
  };
  const std::string first = Changed(3) + "\n" + Changed(4) + "\n" + Changed(5);
  const std::string second = Changed(10);
  const Case cases[] = {
      {"two snippets", kElide + first + "\n" + kElide + second + "\n" + kElide,
       Segment("3", "5", first) + "some prose\n" + Segment("10", "10", second),
       Lines(0, 3) + first + "\n" + Lines(6, 10) + second + "\n" + Lines(11, 19) + Line(19),
       {Lines(0, 3), first + "\n", Lines(6, 10), second + "\n"}},
      {"stated two lines low", kElide + Lines(5, 10) + kElide, Segment("7", "11", Lines(5, 9, Changed) + Changed(9)),
       Lines(0, 5) + Lines(5, 10, Changed) + Lines(10, 19) + Line(19), {Lines(0, 5), Lines(5, 10, Changed)}},
      {"insertion", kElide + "int inserted = 99;\n" + kElide, Segment("5", "4", "int inserted = 99;"),
       Lines(0, 5) + "int inserted = 99;\n" + Lines(5, 19) + Line(19), {Lines(0, 5), "int inserted = 99;\n"}},
      {"insertion after the last line", kElide + "int appended = 1;\n", Segment("20", "19", "int appended = 1;"),
       Lines(0, 20) + "int appended = 1;\n", {Lines(0, 20), "int appended = 1;\n"}},
      // The only block goes to the first snippet; the second cannot be anchored and is inserted at its start.
      {"empty block", kElide + first + "\nint added = 7; // 新增\n" + kElide,
       Segment("3", "5", first) + Segment("12", "13", Changed(12) + "\n" + Changed(13)),
       Lines(0, 3) + first + "\n" + Lines(6, 12) + Changed(12) + "\n" + Changed(13) + "\n" + Lines(12, 19) + Line(19),
       {Lines(0, 3), first + "\n", Lines(6, 12), Changed(12) + "\n" + Changed(13) + "\n"}},
      {"code fence", kElide + second + "\n" + kElide, Segment("10", "10", "```java\n" + second + "\n```"),
       Lines(0, 10) + second + "\n" + Lines(11, 19) + Line(19), {Lines(0, 10), second + "\n"}},
      {"whole file new", kElide + "new file\n", Segment("0", "-1", "  "), kElide + "new file\n",
       {kElide + "new file\n"}},
      {"no elision: the modification is the file", "int only = 1;\n", Segment("3", "5", first), "int only = 1;\n",
       {"int only = 1;\n"}},
      {"negative start ignored", kElide + first + "\n" + kElide, Segment("-1", "2", first), kFile, {}},
  };
  for (const auto& c : cases) {
    ApplyResult r = getApplyFullContentBySnippet(kFile, c.answer, c.modification, "req");
    EXPECT_EQ(r.content, c.want) << c.name;
    EXPECT_EQ(r.parts, c.parts) << c.name;
    EXPECT_FALSE(r.err.has_value()) << c.name;
    EXPECT_EQ(r.errorMsg, "") << c.name;
  }
}

TEST(SnippetApply, Reindents) {
  const std::string file = "class A {\n    void f() {\n        a();\n    }\n}";
  const std::string shallow = "  void f() {\n    b();\n  }";
  ApplyResult r = getApplyFullContentBySnippet(file, Segment("1", "3", shallow), kElide + shallow + "\n" + kElide, "r");
  EXPECT_EQ(r.content, "class A {\n    void f() {\n      b();\n    }\n}");

  const std::string deep = "      void f() {\n          b();\n      }";
  r = getApplyFullContentBySnippet(file, Segment("1", "3", deep), kElide + deep + "\n" + kElide, "r");
  EXPECT_EQ(r.content, "class A {\n" + deep + "\n}");
}

TEST(SnippetApply, AdjustIndentation) {
  const std::vector<std::string> file = {"", "    if (x) {", "        y();", "    }"};
  struct Case {
    std::string name, content;
    int start;
    std::string want;
  };
  const Case cases[] = {
      {"shallower content", "  if (x) {\n    z();\n  }", 1, "    if (x) {\n      z();\n    }\n"},
      {"blank file line skipped", "if (x) {\n  z();\n}", 0, "    if (x) {\n      z();\n    }\n"},
      // A line indented less than the first keeps its text and moves by the same amount.
      {"line left of the first", "  z();\n}", 2, "        z();\n      }\n"},
      {"blank content line", "  a();\n\n  b();", 1, "    a();\n    \n    b();\n"},
      {"same indentation", "    if (y) {", 1, "    if (y) {"},
      {"deeper content", "      if (y) {", 1, "      if (y) {"},
      {"past the file", "  a();", 9, "  a();"},
  };
  for (const auto& c : cases) EXPECT_EQ(adjustIndentation(c.content, file, c.start, c.start), c.want) << c.name;
}

TEST(SnippetApply, Failures) {
  // A start line that is not an integer fails the whole apply, even beside valid segments.
  const std::string mod = kElide + Changed(3) + "\n" + kElide;
  ApplyResult r = getApplyFullContentBySnippet(kFile, Segment("3", "3", Changed(3)) + Segment("x3", "4", "a"), mod, "req");
  EXPECT_EQ(r.content, kFile);
  EXPECT_EQ(r.parts, std::vector<std::string>{kFile});
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->String(), "Parse apply content error");
  EXPECT_EQ(r.errorMsg, "Parse apply content error");

  r = getApplyFullContentBySnippet(kFile, Segment("3", "", Changed(3)), mod, "req");
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.content, kFile);

  // A snippet whose first line anchors but whose stated end runs past the file: the stitching reads past
  // the last line, which is caught and recorded for the caller's fallback.
  std::string block = Changed(15) + "\n";
  for (int k = 1; k < 13; ++k) block += "emit_event_" + std::to_string(k) + "(ctx);\n";
  r = getApplyFullContentBySnippet(kFile, Segment("15", "25", block), kElide + block + kElide, "req-crash");
  EXPECT_EQ(r.content, "");
  EXPECT_TRUE(r.parts.empty());
  EXPECT_FALSE(r.err.has_value());
  EXPECT_EQ(r.errorMsg, "");
  auto [cause, found] = DiffApplyErrorMap().LoadAndDelete("req-crash");
  EXPECT_TRUE(found);
  EXPECT_NE(cause.find("out of range"), std::string::npos) << cause;
}

TEST(SnippetApply, Versions) {
  const std::string crlf = "a\r\nb\r\n";
  struct Case {
    std::string version, answer, want;
    bool err;
  };
  const Case cases[] = {
      {"3", "x\r\ny", "x\r\ny", false},
      {"4", "ignored", "a\nb\n", false},
      {"7", "ignored", "a\nb\n", true},
      {"", "ignored", "a\nb\n", true},
      {"2", "<<<<<<< SEARCH\nb\n=======\nc\n>>>>>>> REPLACE\n", "a\nc\n", false},
      {"1", "```\nfull\n```", "full", false},
  };
  for (const auto& c : cases) {
    ApplyResult r = GetApplyFullContent(crlf, c.answer, "", c.version, "req");
    EXPECT_EQ(r.content, c.want) << c.version;
    EXPECT_EQ(r.err.has_value(), c.err) << c.version;
    if (c.err) {
      EXPECT_EQ(r.err->String(), "version error");
      EXPECT_EQ(r.errorMsg, "version error");
    }
  }
  // "0": the file's line ends are normalised before the snippets are placed.
  ApplyResult r = GetApplyFullContent("a\r\nint b = 2;\r\nc", Segment("1", "1", "int b = 20;"),
                                      "x\r\n// ... existing code ...\r\nint b = 20;\r\n", "0", "r");
  EXPECT_EQ(r.content, "a\nint b = 20;\nc");
}

TEST(SnippetApply, FullCode) {
  struct Case {
    std::string name, answer, want;
  };
  const Case cases[] = {
      {"tags and fence", "<tavish_code_begin>\n```java\ncode();\n```\n</tavish_code_end>\ntrailing", "code();"},
      {"fence only", "```python\nx = 1\n# ... existing code ...\ny = 2\n```\n", "x = 1\ny = 2"},
      {"open code tag", "<tavish_code>\nx();\n</tavish_code>", "x();"},
      {"cut closing tag", "<tavish_code>\nx();\n</tavish_co", "x();"},
      {"plain", "a\nb", "a\nb"},
  };
  for (const auto& c : cases) {
    ApplyResult r = getApplyFullContentByFullCode("", c.answer, "", "req");
    EXPECT_EQ(r.content, c.want) << c.name;
    EXPECT_FALSE(r.err.has_value());
  }
  EXPECT_EQ(getApplyFullContentByFullCode("", "```\na\nb\n```", "", "r").parts, (std::vector<std::string>{"a", "b"}));
}

TEST(SnippetApply, ModificationBlocks) {
  EXPECT_EQ(splitModificationCode("\n// ... existing code ...\na\nb\n  // ... existing code ...\n\n  \n// ... existing code ...\nc\n"),
            (std::vector<std::string>{"a\nb\n", "c\n"}));

  std::vector<std::string> blocks = {"int a = 1;\nint b = 2;\n", "foo();\nbar();\n", "foo();\n"};
  // Equal line by line: returned, not consumed.
  BlockMatch m = matchModificationBlock(blocks, "foo();\nbar();", 0);
  EXPECT_EQ(m.kind, 2);
  EXPECT_EQ(m.index, 1);
  EXPECT_EQ(blocks[1], "foo();\nbar();\n");
  // Contained: the most similar candidate is consumed.
  m = matchModificationBlock(blocks, "int a = 1;\nint b = 2;\nint c = 3;", 1);
  EXPECT_EQ(m.kind, 1);
  EXPECT_EQ(m.index, 0);
  EXPECT_EQ(m.block, "int a = 1;\nint b = 2;\n");
  EXPECT_EQ(blocks[0], "");
  // Nothing matches: the expected block (index past the end wraps once) is taken.
  m = matchModificationBlock(blocks, "unrelated();", 4);
  EXPECT_EQ(m.kind, 0);
  EXPECT_EQ(m.index, 1);
  EXPECT_EQ(m.block, "foo();\nbar();\n");
  EXPECT_EQ(blocks[1], "");
  std::vector<std::string> none;
  EXPECT_EQ(matchModificationBlock(none, "x", 0).block, "");
}

TEST(SnippetApply, LineChecks) {
  EXPECT_TRUE(lineIsAdd("int x = 1; // 新增", ""));
  EXPECT_TRUE(lineIsAdd("x = 1  # 添加", ""));
  EXPECT_FALSE(lineIsAdd("int x = 1;", ""));
  EXPECT_TRUE(lineIsEdit("x = 2 // 修改", "completely different", true));
  EXPECT_TRUE(lineIsEdit("int total = 10;", "int total = 1;", true));
  EXPECT_FALSE(lineIsEdit("int abc = 1;", "float xyz = 2.5f;", true));
  // Not strict: a shared non-blank beginning is enough.
  EXPECT_TRUE(lineIsEdit("int abc = 1;", "int xyz_qrs_tuv = 2;", false));
  EXPECT_FALSE(lineIsEdit("    abc();", "    xyz_qrs_tuv();", false));
}

TEST(SnippetApply, Anchors) {
  std::vector<std::string> file;
  for (int i = 0; i < 20; ++i) file.push_back(Line(i));
  const std::vector<std::string> block = {Line(5), Line(6), Line(7)};
  EXPECT_EQ(adjustLineNoBegin(file, 7, block, 20), std::make_pair(5, 3));
  EXPECT_EQ(adjustLineNoEnd(file, 9, block, 9), std::make_pair(7, 3));
  // The begin search stops at its limit.
  EXPECT_EQ(adjustLineNoBegin(file, 7, block, 6), std::make_pair(-1, -1));
  EXPECT_EQ(adjustLineNoBegin(file, 7, {"", Line(5)}, 20), std::make_pair(-1, -1));

  // A block whose first lines are new: the start is found from a later line and walked up.
  const std::vector<std::string> withNew = {"brand_new_call(1, 2, 3);", Line(5), Line(6)};
  LineAnchor a = adjustStartNo(file, 0, 5, 6, 5, withNew);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.line, 5);
  EXPECT_EQ(a.blockIdx, 1);

  definition::ApplySnippet sn;
  sn.StartLine = 8;
  sn.EndLine = 10;
  sn.Block = Lines(5, 8);
  definition::ApplySnippet adjusted = adjustStartEndNo(Lines(0, 19) + Line(19), sn);
  EXPECT_EQ(adjusted.StartLine, 5);
  EXPECT_EQ(adjusted.EndLine, 7);
}

}  // namespace
}  // namespace kemor::chat::service
