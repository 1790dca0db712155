#include "chat/service/search_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/service/diff_apply_errors.h"
#include "core/experiment/experimental_center.h"
#include "core/telemetry/reporter_fixture.h"

namespace kemor::chat::service {
namespace {

std::string Block(const std::string& search, const std::string& replace,
                  const std::string& opener = "<<<<<<< SEARCH", const std::string& closer = ">>>>>>> REPLACE") {
  return opener + "\n" + search + "\n=======\n" + replace + "\n" + closer + "\n";
}

// Lines "line 1" .. "line n" (1-based, as the start-line hint counts), with `text` on the given lines.
std::string NumberedFile(int n, const std::vector<int>& at, const std::string& text) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    bool hit = std::find(at.begin(), at.end(), i) != at.end();
    out += (hit ? text : "line " + std::to_string(i)) + "\n";
  }
  return out;
}

class SearchReplace : public ::testing::Test {
 protected:
  void TearDown() override {
    core::experiment::ConfigService().UpdateAll({});
    SetLocalApplyProbeForTest(nullptr);
  }
  static void Flags(std::map<std::string, std::string> flags) { core::experiment::ConfigService().UpdateAll(flags); }
};

const std::string kTwoFunctions =
    "void a() {\n"
    "    x();\n"
    "}\n"
    "void b() {\n"
    "    y();\n"
    "}\n";

const std::string kRepeatedFive =
    "if (ok) {\n"
    "    log(\"a\");\n"
    "    count++;\n"
    "    done();\n"
    "}\n";

TEST_F(SearchReplace, Blocks) {
  const std::string tooMany = "Match original_text too many times, original_text must be unique! original_text: ";
  const std::string simple =
      "original_text is too simple, original_text MUST be sufficiently long to ensure ACCURATE positioning.\n";
  struct Case {
    std::string name, file, answer;
    bool ignoreMulti;
    std::string want;
    std::optional<std::string> err;  // the error's text when an error is expected
    std::string errorMsg;
  };
  const std::string five = kRepeatedFive.substr(0, kRepeatedFive.size() - 1);
  const Case cases[] = {
      {"indentation only", "class A {\n    foo();\n}\n", Block("foo();", "bar();\nbaz();"), false,
       "class A {\n    bar();\n    baz();\n}\n", std::nullopt, ""},
      {"case difference in a long line", "int main() {\n    int abcCount = compute(x);\n}\n",
       Block("int ABCCount = compute(x);", "int abcCount = compute(y);"), false,
       "int main() {\n    int abcCount = compute(y);\n}\n", std::nullopt, ""},
      {"case difference in a short window", "x = 1\nab\ny = 2\n", Block("aB", "cd"), false, "x = 1\nab\ny = 2\n",
       "Failed to match original_text: aB\n\n", "Failed to match original_text: aB\n\n"},
      {"chinese difference", "    // 计算总数 total\n", Block("// 计算总和 total", "// sum total"), false,
       "    // sum total\n", std::nullopt, ""},
      {"escaped newline in a string literal", "def greet():\n    print('hello\\nworld')\n    return 1\n",
       Block("print('hello\nworld')", "print('hi\\nthere')"), false,
       "def greet():\n    print('hi\\nthere')\n    return 1\n", std::nullopt, ""},
      {"lone brace twice", kTwoFunctions, Block("}", "};"), false, kTwoFunctions,
       tooMany + "}\n\n" + simple, tooMany + "}\n\n" + simple},
      {"five lines twice", kRepeatedFive + kRepeatedFive, Block(five, "done();"), false,
       kRepeatedFive + kRepeatedFive, tooMany + kRepeatedFive + "\n", tooMany + kRepeatedFive + "\n"},
      {"lone brace twice, several allowed", kTwoFunctions, Block("}", "};"), true,
       "void a() {\n    x();\n};\nvoid b() {\n    y();\n}\n", std::nullopt, ""},
      {"indented twice, several allowed", "  a();\n  a();\n", Block("a();", "b();"), true, "  b();\n  b();\n",
       std::nullopt, ""},
      {"replace all", "a();\nb();\na();\n", Block("a();", "c();", "<<<<<<< SEARCH", ">>>>>>> REPLACE*"), false,
       "c();\nb();\nc();\n", std::nullopt, ""},
      {"no block", "keep\n", "just some prose\n", false, "keep\n", "", ""},
      {"second block fails", "one();\ntwo();\n", Block("one();", "uno();") + Block("zzz();", "x();"), false,
       "uno();\ntwo();\n", std::nullopt, "Failed to match original_text: zzz();\n\n"},
      {"missing separator stops reading", "one();\ntwo();\nthree();\n",
       Block("one();", "uno();") + "<<<<<<< SEARCH\ntwo();\n>>>>>>> REPLACE\n" + Block("three();", "tres();"), false,
       "uno();\ntwo();\nthree();\n", std::nullopt,
       "Failed to match =======: <<<<<<< SEARCH\ntwo();\n>>>>>>> REPLACE\n\n"},
      {"block opener", "    if (x) {\n        a();\n    }\n", Block("if (x) {", "if (y) {\n        b();"), false,
       "    if (y) {\n        b();\n        a();\n    }\n", std::nullopt, ""},
      {"block never closed", "a\n", "<<<<<<< SEARCH\na\n=======\nb\n", false, "a\n", "", ""},
      {"empty search on an empty file", "", "<<<<<<< SEARCH\n=======\nhello\n>>>>>>> REPLACE\n", false, "hello\n",
       std::nullopt, ""},
      {"other difference is never applied", "    int total = sum(a);\n", Block("int totl = sum(a);", "int t = 0;"),
       false, "    int total = sum(a);\n", "Failed to match original_text: int totl = sum(a);\n\n",
       "Failed to match original_text: int totl = sum(a);\n\n"},
  };
  for (const auto& c : cases) {
    ApplyResult r = GetApplyFullContentBySearchReplace(c.file, c.answer, "unused", "req-" + c.name, c.ignoreMulti);
    EXPECT_EQ(r.content, c.want) << c.name;
    EXPECT_EQ(r.parts, std::vector<std::string>{c.want}) << c.name;
    EXPECT_EQ(r.err.has_value(), c.err.has_value()) << c.name;
    if (r.err && c.err) {
      EXPECT_EQ(r.err->String(), *c.err) << c.name;
    }
    EXPECT_EQ(r.errorMsg, c.errorMsg) << c.name;
  }
}

TEST_F(SearchReplace, StartLineHint) {
  struct Case {
    std::string name;
    bool enabled;
    std::vector<int> lines;
    std::string opener;
    int replacedLine;  // 0: refused
  };
  const Case cases[] = {
      {"nearest of two", true, {10, 42}, "<<<<<<< SEARCH @start_line=40", 42},
      {"equal distance", true, {38, 42}, "<<<<<<< SEARCH @start_line=40", 0},
      {"beyond the tolerance", true, {10, 46}, "<<<<<<< SEARCH @start_line=40", 0},
      {"hints disabled", false, {10, 42}, "<<<<<<< SEARCH @start_line=40", 0},
      {"no number", true, {10, 42}, "<<<<<<< SEARCH @start_line=abc", 0},
  };
  for (const auto& c : cases) {
    Flags({{"client.search.replace.startline.hint.enable", c.enabled ? "true" : "false"}});
    const std::string file = NumberedFile(60, c.lines, "target();");
    ApplyResult r = GetApplyFullContentBySearchReplace(file, Block("target();", "changed();", c.opener), "", "req", false);
    if (c.replacedLine == 0) {
      EXPECT_EQ(r.content, file) << c.name;
      ASSERT_TRUE(r.err.has_value()) << c.name;
      EXPECT_NE(r.errorMsg.find("Match original_text too many times"), std::string::npos) << c.name;
      continue;
    }
    std::string expected;
    for (int i = 1; i <= 60; ++i) {
      if (i == c.replacedLine) {
        expected += "changed();\n";
      } else if (std::find(c.lines.begin(), c.lines.end(), i) != c.lines.end()) {
        expected += "target();\n";
      } else {
        expected += "line " + std::to_string(i) + "\n";
      }
    }
    EXPECT_EQ(r.content, expected) << c.name;
    EXPECT_FALSE(r.err.has_value()) << c.name;
    EXPECT_EQ(r.errorMsg, "") << c.name;
  }
}

TEST_F(SearchReplace, HintIsConsultedOnlyForSeveralMatches) {
  Flags({{"client.search.replace.startline.hint.enable", "true"}});
  const std::string file = NumberedFile(30, {5}, "target();");
  ApplyResult r = GetApplyFullContentBySearchReplace(
      file, Block("target();", "changed();", "<<<<<<< SEARCH @start_line=25"), "", "req", false);
  EXPECT_EQ(r.content, NumberedFile(30, {5}, "changed();"));
  EXPECT_FALSE(r.err.has_value());
}

TEST_F(SearchReplace, ExtractLineNumberFromHint) {
  struct Case {
    std::string line;
    std::pair<int, bool> want;
  };
  const Case cases[] = {
      {"<<<<<<< SEARCH @start_line=12", {12, true}},
      {"<<<<<<< SEARCH @start_line= 7 (approx)", {7, true}},
      {"<<<<<<< SEARCH @start_line=0", {0, false}},
      {"<<<<<<< SEARCH @start_line=-3", {0, false}},
      {"<<<<<<< SEARCH @start_line=99999999999999999999", {0, false}},
      {"<<<<<<< SEARCH", {0, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(extractLineNumberFromHint(c.line), c.want) << c.line;
}

TEST_F(SearchReplace, ReplaceChunkWithStartLineHintNeedsTheFlag) {
  const std::string file = NumberedFile(50, {10, 42}, "t();");
  EXPECT_FALSE(replaceChunkWithStartLineHint(file, "t();", "u();", 40).replaced);
  Flags({{"client.search.replace.startline.hint.enable", "true"}});
  StartLineHintReplace r = replaceChunkWithStartLineHint(file, "t();", "u();", 40);
  EXPECT_TRUE(r.replaced);
  EXPECT_EQ(r.candidates, 1);
  std::string want = NumberedFile(50, {10}, "t();");
  want.replace(want.find("line 42\n"), 7, "u();");
  EXPECT_EQ(r.content, want);
  // Tolerance from its flag.
  Flags({{"client.search.replace.startline.hint.enable", "true"}, {"client.search.replace.line.distance.tolerance", "1"}});
  r = replaceChunkWithStartLineHint(file, "t();", "u();", 40);
  EXPECT_FALSE(r.replaced);
  EXPECT_EQ(r.candidates, 2);
  // An empty search text cannot be placed by a line (and must not loop).
  EXPECT_FALSE(replaceChunkWithStartLineHint(file, "", "u();", 40).replaced);
}

TEST_F(SearchReplace, ExactStep) {
  // Found twice without replaceAll or several allowed: unchanged, count reported.
  EXPECT_EQ(replaceChunkByPerfect("a b a", "a", "c", false, false).count, 2);
  EXPECT_EQ(replaceChunkByPerfect("a b a", "a", "c", false, false).content, "a b a");
  EXPECT_EQ(replaceChunkByPerfect("a b a", "a", "c", false, true).content, "c b a");
  EXPECT_EQ(replaceChunkByPerfect("a b a", "a", "c", true, false).content, "c b c");
  // A one-line search text copied without its indentation is left to the line matcher.
  EXPECT_EQ(replaceChunkByPerfect("x\n  foo\n", "foo", "bar", false, false).count, 0);
  // Several lines: exact replacement even when the first one lacks its indentation.
  EXPECT_EQ(replaceChunkByPerfect("x\n  foo\n  bar\n", "foo\n  bar", "z", false, false).content, "x\n  z\n");
  // An empty search text counts before every character and at the end.
  EXPECT_EQ(replaceChunkByPerfect("ab", "", "-", false, false).count, 3);
  EXPECT_EQ(replaceChunkByPerfect("", "", "-", false, false).content, "-");
}

TEST_F(SearchReplace, LineMatcher) {
  // An empty replacement keeps a line holding only the extra indentation.
  EXPECT_EQ(doReplaceChunkByMissingLeadingSpace("a\n    b\nc", "b\n", "\n", false, false, false, false).content,
            "a\n    \nc");
  // Lines must share one extra indentation.
  EXPECT_EQ(doReplaceChunkByMissingLeadingSpace("  a\n    b\n", "a\nb", "x\ny", false, false, false, false).count, 0);
  // Common indentation of the search text is removed first.
  EXPECT_EQ(doReplaceChunkByMissingLeadingSpace("\t\ta\n\t\t  b\n", "  a\n    b\n", "  c\n    d\n", false, false, false,
                                                false)
                .content,
            "\t\tc\n\t\t  d\n");
  // Full-width punctuation in the file matches half-width in the search text.
  EXPECT_EQ(doReplaceChunkByMissingLeadingSpace("  f(a，b);\n", "f(a,b);", "g();", false, false, true, false).content,
            "  g();\n");
}

TEST_F(SearchReplace, TryRestoreEscapedNewline) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"print('a\nb')", "print('a\\nb')"},
      {"x = \"a\nb\"\ny = 1", "x = \"a\\nb\"\ny = 1"},
      {"s = `a\nb` + c", "s = `a\\nb` + c"},
      // A line that opens a string while the toggle is on keeps its real break.
      {"f('a\nb', 'c\nd')", "f('a\\nb', 'c\nd')"},
      {"one line 'x", "one line 'x"},
      {"a = 1\nb = 2", "a = 1\nb = 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(tryRestoreEscapedNewline(c.in), c.want) << c.in;
}

TEST_F(SearchReplace, FuzzyFlagsGateTheFuzzyPass) {
  const std::string file = "int main() {\n    int abcCount = compute(x);\n}\n";
  const std::string answer = Block("int ABCCount = compute(x);", "int abcCount = compute(y);");
  Flags({{"client.diff.apply.match.fuzzy.rate", "0"}});
  EXPECT_TRUE(GetApplyFullContentBySearchReplace(file, answer, "", "req", false).err.has_value());
  Flags({{"client.diff.apply.match.fuzzy.char.limit", "2"}});
  EXPECT_TRUE(GetApplyFullContentBySearchReplace(file, answer, "", "req", false).err.has_value());
  Flags({{"client.diff.apply.match.fuzzy.rate", "100"}});
  EXPECT_FALSE(GetApplyFullContentBySearchReplace(file, answer, "", "req", false).err.has_value());

  // The escaped-newline retry has its own chance.
  Flags({{"client.diff.apply.match.fuzzy.escape.line.rate", "0"}});
  EXPECT_TRUE(GetApplyFullContentBySearchReplace("    print('a\\nb')\n", Block("print('a\nb')", "p()"), "", "req", false)
                  .err.has_value());
}

TEST_F(SearchReplace, UnexpectedFailureIsCaughtAndRecorded) {
  SetLocalApplyProbeForTest([] { throw std::runtime_error("index out of range [7] with length 3"); });
  ApplyResult r = GetApplyFullContentBySearchReplace("a\n", Block("a", "b"), "", "req-crash-sr", false);
  EXPECT_EQ(r.content, "");
  EXPECT_TRUE(r.parts.empty());
  ASSERT_TRUE(r.err.has_value());
  const std::string want =
      "Match original_text failed: index out of range [7] with length 3, please retry with accurate original_text";
  EXPECT_EQ(r.err->String(), want);
  EXPECT_EQ(r.errorMsg, want);
  EXPECT_EQ(DiffApplyErrorMap().LoadAndDelete("req-crash-sr"),
            std::make_pair(std::string("index out of range [7] with length 3"), true));
}

// Telemetry of the fuzzy pass, read back from the reporter's loopback server.
class SearchReplaceTelemetry : public core::telemetry::ReporterTest {
 protected:
  void TearDown() override {
    core::telemetry::ReporterTest::TearDown();
    core::experiment::ConfigService().UpdateAll({});
  }
};

TEST_F(SearchReplaceTelemetry, OtherDifferenceIsReportedWithoutFileText) {
  const std::string file = "    int total = sum(a);\n";
  ApplyResult r = GetApplyFullContentBySearchReplace(file, Block("int totl = sum(a);", "int t = 0;"), "", "req-tel", false);
  ASSERT_TRUE(r.err.has_value());
  // Two runs of the cascade (the second with the line breaks trimmed), each with one fuzzy pass.
  auto events = Events(4);
  ASSERT_EQ(events.size(), 4u);
  int info = 0, other = 0;
  for (const auto& e : events) {
    const auto& d = e["event_data"];
    if (e["event_type"] == "chat-search-replace-fuzzymatchinfo") {
      ++info;
      EXPECT_EQ(e["rid"], "req-tel");
      EXPECT_EQ(d["request_id"], "req-tel");
      EXPECT_EQ(d["matched"], "0");
      continue;
    }
    ASSERT_EQ(e["event_type"], "search-replace-fuzzy-match-info");
    ++other;
    EXPECT_EQ(e["rid"].get<std::string>().size(), 36u);
    EXPECT_EQ(d["fuzzyCharLen"], "1");
    EXPECT_EQ(d["fuzzySource"], "a\n");
    EXPECT_EQ(d["fuzzyTarget"], "\n");
    EXPECT_EQ(d["beforeContentLen"], "18");
    EXPECT_EQ(d["beforeContentMd5"], "ddd456da8ec25453c9ee74483accec49");  // "int totl = sum(a);"
    EXPECT_EQ(d["originalContentLen"], "23");
    EXPECT_EQ(d["originalContentMd5"], "88fee1016e6581e8c6f762f97120869c");  // "    int total = sum(a);"
    EXPECT_FALSE(d.contains("beforeContent"));
    EXPECT_FALSE(d.contains("originalContent"));
  }
  EXPECT_EQ(info, 2);
  EXPECT_EQ(other, 2);
}

TEST_F(SearchReplaceTelemetry, CaseDifferenceIsReported) {
  const std::string file = "    int abcCount = compute(x);\n";
  ApplyResult r = GetApplyFullContentBySearchReplace(
      file, Block("int ABCCount = compute(x);", "int abcCount = compute(y);"), "", "req-case", false);
  ASSERT_FALSE(r.err.has_value());
  auto events = Events(2);
  ASSERT_EQ(events.size(), 2u);
  std::map<std::string, nlohmann::json> byType;
  for (const auto& e : events) byType[e["event_type"].get<std::string>()] = e["event_data"];
  EXPECT_EQ(byType["chat-search-replace-fuzzymatchinfo"]["matched"], "1");
  const auto& d = byType["search-replace-fuzzy-match-info"];
  EXPECT_EQ(d["charLen"], "3");
  EXPECT_EQ(d["charLenAll"], "3");
  EXPECT_EQ(d["fuzzySource"], "abc\n");
  EXPECT_EQ(d["fuzzyTarget"], "ABC\n");
  EXPECT_EQ(d["originalContentLen"], "30");
  EXPECT_FALSE(d.contains("originalContent"));
}

}  // namespace
}  // namespace kemor::chat::service
