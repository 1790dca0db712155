#include "chat/service/apply_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/experiment/experimental_center.h"
#include "core/telemetry/reporter_fixture.h"
#include "ide/editor_link.h"

namespace kemor::chat::service {
namespace {

class ApplyCheck : public ::testing::Test {
 protected:
  void TearDown() override { core::experiment::ConfigService().UpdateAll({}); }
  static void Flags(std::map<std::string, std::string> flags) { core::experiment::ConfigService().UpdateAll(flags); }
};

std::vector<std::string> Types(const std::vector<definition::DiffApplyCheckResult>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.type);
  return out;
}

TEST_F(ApplyCheck, CheckValidContentRepairs) {
  Flags({{"client.diff.apply.fix.for.line.rate", "100"}});
  struct Case {
    const char* name;
    std::string after, original, modification, want;
  };
  const std::vector<Case> cases = {
      {"blank result and modification give the original", " \n", "keep\n", "", "keep\n"},
      {"one escaped line becomes lines", R"(a();\nb();\nc();)", "x", "m", "a();\nb();\nc();"},
      {"an escaped backslash stays literal", R"(a();\nb("\\n");\nc();)", "x", "m", "a();\nb(\"\\n\");\nc();"},
      {"one escape alone is left", R"(a();\nb();)", "x", "m", R"(a();\nb();)"},
      {"escapes inside a string literal stay", "x = 1;\ns = \"a\\nb\\nc\\nd\\ne\";", "x", "m",
       "x = 1;\ns = \"a\\nb\\nc\\nd\\ne\";"},
      {"escapes outside literals on one line are unescaped", "x = 1;\na();\\nb();\\nc();\\nd();\\ne();", "x", "m",
       "x = 1;\na();\nb();\nc();\nd();\ne();"},
      {"three escapes on a line are not enough", "x = 1;\na();\\nb();\\nc();\\nd();", "x", "m",
       "x = 1;\na();\\nb();\\nc();\\nd();"},
      {"escapes in a comment line stay", "x = 1;\n// a\\nb\\nc\\nd\\ne", "x", "m", "x = 1;\n// a\\nb\\nc\\nd\\ne"},
      {"a lost mermaid backtick comes back", "# T\n``mermaid\ngraph\n```", "# T\n```mermaid\ngraph\n```\n", "m",
       "# T\n```mermaid\ngraph\n```"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkValidContent(c.after, c.original, "", c.modification, "", ""), c.want) << c.name;
  }
}

TEST_F(ApplyCheck, LineRepairFollowsItsRate) {
  const std::string text = "x = 1;\na();\\nb();\\nc();\\nd();\\ne();";
  Flags({{"client.diff.apply.fix.for.line.rate", "-1"}});
  EXPECT_EQ(checkValidContent(text, "o", "", "m", "", ""), text);
  Flags({{"client.diff.apply.fix.for.line.rate", "99"}});
  EXPECT_EQ(checkValidContent(text, "o", "", "m", "", ""), "x = 1;\na();\nb();\nc();\nd();\ne();");
}

TEST_F(ApplyCheck, RemoveUselessContent) {
  const std::string original = "func a() {\n  x()\n}\n";
  struct Case {
    const char* name;
    std::string modification, after, want;
  };
  const std::vector<Case> cases = {
      {"an explanation after the closing brace is cut", "func a() {\n  y()\n}",
       "func a() {\n  y()\n}\nThis change calls y instead.\n", "func a() {\n  y()\n}"},
      {"only blank lines after it: unchanged", "func a() {\n  y()\n}", "func a() {\n  y()\n}\n\n  \n",
       "func a() {\n  y()\n}\n\n  \n"},
      {"no last line found: unchanged", "z", "w()\nmore text\n", "w()\nmore text\n"},
      {"elision and deletion lines are skipped to find the last line", "  y()\n// Deleted: }\n// ... existing code ...",
       "func a() {\n  y()\ntrailing words", "func a() {\n  y()"},
  };
  for (const auto& c : cases) EXPECT_EQ(removeUselessContent(original, c.modification, c.after), c.want) << c.name;
}

TEST_F(ApplyCheck, FixModification) {
  Flags({{"client.diff.apply.fix.for.modification.rate1", "99"}, {"client.diff.apply.fix.for.modification.rate2", "99"}});
  const std::string javaFile =
      "package a;\n\npublic class A {\n    void f() {\n        x();\n    }\n\n    void g() {\n    }\n}\n";
  struct Case {
    const char* name;
    std::string original, modification, want, methods;
  };
  const std::vector<Case> cases = {
      {"a Java method gains a head and a tail elision", javaFile, "    void f() {\n        y();\n    }",
       "package a;\n// ... existing code ...\nvoid f() {\n        y();\n    }\n// ... existing code ...\n",
       "|fix_method_by_add_pre_existing_code|fix_method_by_add_suffix_existing_code"},
      {"a class head gains a middle elision (and a tail one)", javaFile,
       "package a;\npublic class A {\n    void h() {}\n}",
       "package a;\npublic class A {\n// ... existing code ...\n    void h() {}\n}\n// ... existing code ...\n",
       "|fix_method_by_add_suffix_existing_code|fix_method_by_add_middle_existing_code"},
      {"a class head already followed by an elision stays", "package a;\nclass A {\n  int x;\n}\n",
       "package a;\nclass A {\n// ... existing code ...\n  int x;\n}", "package a;\nclass A {\n// ... existing code ...\n  int x;\n}",
       ""},
      {"a whole matching tail needs nothing", "a\nb\n}\n", "b\n}", "b\n}", ""},
      {"a non-Java tail that stops early gains a tail elision", "a\nb\nc\n", "a\nB", "a\nB\n// ... existing code ...\n",
       "|fix_method_by_add_suffix_existing_code"},
  };
  for (const auto& c : cases) {
    auto r = fixModification(c.original, c.modification);
    EXPECT_EQ(r.modification, c.want) << c.name;
    EXPECT_EQ(r.methods, c.methods) << c.name;
    EXPECT_EQ(r.applied, !c.methods.empty()) << c.name;
  }
}

TEST_F(ApplyCheck, FixModificationRates) {
  const std::string original = "a\nb\nc\n";
  Flags({{"client.diff.apply.fix.for.modification.rate1", "-1"}});
  auto skipped = fixModification(original, "a\nB");
  EXPECT_EQ(skipped.modification, "a\nB");
  EXPECT_FALSE(skipped.applied);
  Flags({{"client.diff.apply.fix.for.modification.rate1", "99"}, {"client.diff.apply.fix.for.modification.rate2", "-1"}});
  auto unreported = fixModification(original, "a\nB");
  EXPECT_EQ(unreported.modification, "a\nB\n// ... existing code ...\n");
  EXPECT_FALSE(unreported.applied);
  EXPECT_EQ(unreported.methods, "");
}

TEST_F(ApplyCheck, InvalidKoreanReplacement) {
  struct Case {
    const char* name;
    std::string before, after, modification, want;
    bool invalid, repaired;
  };
  const std::vector<Case> cases = {
      {"Korean in place of Chinese is repaired", "msg = \"你好世界\";", "msg = \"안녕하세\";", "", "msg = \"你好世界\";", true,
       true},
      {"Korean the file had is fine", "s = \"안녕\";", "t = \"안녕\";", "", "t = \"안녕\";", false, false},
      {"Korean the modification brings is fine", "s = \"你好\";", "s = \"안녕\";", "s = \"안녕\";", "s = \"안녕\";", false,
       false},
      {"no anchor, no repair", "你好", "안녕", "", "안녕", true, false},
      {"blank input changes nothing", "", "안녕", "", "안녕", false, false},
  };
  for (const auto& c : cases) {
    auto r = fixInvalidCharReplacement(c.before, c.after, c.modification);
    EXPECT_EQ(r.content, c.want) << c.name;
    EXPECT_EQ(r.invalid, c.invalid) << c.name;
    EXPECT_EQ(r.repaired, c.repaired) << c.name;
  }
}

const std::string kPage =
    "<html>\n<head>\n<style>\nbody { color: red; }\n</style>\n</head>\n<body>\n<p>hi</p>\n</body>\n</html>\n";

TEST_F(ApplyCheck, CheckApplyResultFindings) {
  auto lines = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line number " + std::to_string(i) + "\n";
    return s;
  };
  std::string forty = lines(40);
  std::string fortyWithoutMiddle;
  for (int i = 0; i < 40; ++i) {
    if (i < 10 || i >= 20) fortyWithoutMiddle += "line number " + std::to_string(i) + "\n";
  }
  std::string proposedMiddle;
  for (int i = 10; i < 20; ++i) proposedMiddle += "line number " + std::to_string(i) + "\n";
  std::string noStyleClose = kPage;
  noStyleClose.erase(noStyleClose.find("</style>\n"), 9);
  std::string noStyle = kPage;
  noStyle.erase(noStyle.find("<style>"), std::string("<style>\nbody { color: red; }\n</style>\n").size());

  struct Case {
    const char* name;
    std::string before, after;
    std::vector<definition::DiffApplyPartContent> parts;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"no change at all", forty, forty, {}, {"diff_check_type_null_fix"}},
      {"a deletion nobody proposed", forty, fortyWithoutMiddle, {}, {"diff_check_type_error_delete"}},
      {"a deletion the part proposed", forty, fortyWithoutMiddle, {{"", proposedMiddle, 0, 0}}, {}},
      {"a deleted closing style tag", kPage, noStyleClose, {}, {"diff_check_type_error_delete_important_tag"}},
      {"a whole style element deleted keeps the balance", kPage, noStyle, {}, {"diff_check_type_error_delete"}},
      {"an insertion is fine", forty, forty + "line number 40\n", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Types(CheckApplyResult(c.before, c.after, "", c.parts)), c.want) << c.name;

  auto tag = CheckApplyResult(kPage, noStyleClose, "", {});
  ASSERT_EQ(tag.size(), 1u);
  EXPECT_EQ(tag[0].originalContent, "</style>\n");
  EXPECT_EQ(tag[0].afterContent, "[Important Tag Deleted: <style]");
}

TEST_F(ApplyCheck, ReplacementThatDropsUnproposedLines) {
  std::string before = "keep 0\nold line 1\nold line 2\nold line 3\nold line 4\nold line 5\nkeep 6\n";
  std::string after = "keep 0\nnew line\nkeep 6\n";
  auto r = CheckApplyResult(before, after, "", {});
  ASSERT_EQ(Types(r), std::vector<std::string>{"diff_check_type_error_delete_by_fix"});
  EXPECT_EQ(r[0].originalContent, "old line 1\nold line 2\nold line 3\nold line 4\nold line 5\n");
  // the same replacement proposed by the part passes
  EXPECT_TRUE(CheckApplyResult(before, after, "", {{"", before, 0, 6}}).empty());
}

TEST_F(ApplyCheck, KoreanReplacementFoundAndFixed) {
  std::string before = "a = 1\nmsg = \"你好世界\"\nb = 2\n";
  std::string after = "a = 1\nmsg = \"안녕하세\"\nb = 2\n";
  auto results = CheckApplyResult(before, after, "", {});
  ASSERT_EQ(Types(results), std::vector<std::string>{"diff_check_type_korean_replace"});
  EXPECT_EQ(results[0].fixBegin, 1);
  EXPECT_EQ(results[0].fixEnd, 2);
  auto [fixed, repaired] = FixKoreanReplace(before, after, results);
  EXPECT_TRUE(repaired);
  EXPECT_EQ(fixed, before);
  auto [same, none] = FixKoreanReplace(before, after, {});
  EXPECT_FALSE(none);
  EXPECT_EQ(same, after);
}

TEST_F(ApplyCheck, ImportantTagDeletionIsRestored) {
  std::string noStyleClose = kPage;
  noStyleClose.erase(noStyleClose.find("</style>\n"), 9);
  auto results = CheckApplyResult(kPage, noStyleClose, "", {});
  auto [fixed, changed] = FixImportantTagDeletion(kPage, noStyleClose, results);
  EXPECT_TRUE(changed);
  EXPECT_EQ(fixed, kPage);

  // a deletion without a line break is skipped; no findings leave the text alone
  definition::DiffApplyCheckResult noBreak;
  noBreak.type = "diff_check_type_error_delete_important_tag";
  noBreak.originalContent = "</style>";
  EXPECT_EQ(FixImportantTagDeletion(kPage, noStyleClose, {noBreak}), std::make_pair(noStyleClose, false));
  EXPECT_EQ(FixImportantTagDeletion(kPage, noStyleClose, {}), std::make_pair(noStyleClose, false));
}

TEST_F(ApplyCheck, ImportantTagBalance) {
  struct Case {
    const char* name;
    std::string content, before, after;
    bool hit;
  };
  const std::vector<Case> cases = {
      {"closing tag lost", "</style>", "<style></style>", "<style>", true},
      {"balance kept", "<style></style>", "<style></style>", "", false},
      {"already unbalanced by one and still so", "<script>", "<script>", "<script>x", false},
      {"content without tags", "plain", "<style>", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(containsImportantTag(c.content, c.before, c.after).first, c.hit) << c.name;
}

TEST_F(ApplyCheck, LintSkipsPomWithoutWaiting) {
  apply_check::SetLintDelayForTest(60'000);
  auto r = checkLintResult(base::Background(), "/w/proj/pom.xml", {}, "1");
  apply_check::SetLintDelayForTest(300);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().String(), "skip check pom.xml");
  EXPECT_TRUE(r.results.empty());
}

class LintCheckTest : public core::telemetry::ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    apply_check::SetLintDelayForTest(0);
  }
  void TearDown() override {
    apply_check::SetLintDelayForTest(300);
    ReporterTest::TearDown();
  }
  void Answer(nlohmann::json answer) {
    link_.editor.Handle("tool/invoke", [answer](const nlohmann::json& p) -> std::expected<nlohmann::json, kemor::testing::RpcError> {
      nlohmann::json a = answer;
      a["toolCallId"] = p["toolCallId"];
      return a;
    });
  }
  kemor::testing::EditorLink link_;
};

nlohmann::json ProblemsOf(int errors, int warnings) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < errors; ++i) list.push_back({{"message", "e" + std::to_string(i)}, {"severity", i % 2 ? "ERROR" : "Error"}});
  for (int i = 0; i < warnings; ++i) list.push_back({{"message", "w" + std::to_string(i)}, {"severity", "WARNING"}});
  return list;
}

TEST_F(LintCheckTest, EditorProblemsBecomeOneFinding) {
  ASSERT_TRUE(link_.Ok());
  struct Case {
    const char* name;
    nlohmann::json answer;
    size_t wantProblems;  // 0: no finding
    std::string wantError;
    std::string wantCount;
  };
  const std::vector<Case> cases = {
      {"twelve errors and three warnings: the first ten errors",
       {{"success", true}, {"result", {{"problems", ProblemsOf(12, 3)}, {"lintStatus", "ok"}}}}, 10, "", "10"},
      {"warnings only: no finding", {{"success", true}, {"result", {{"problems", ProblemsOf(0, 2)}}}}, 0, "", "0"},
      {"a lint status other than ok fails", {{"success", true}, {"result", {{"problems", ProblemsOf(2, 0)}, {"lintStatus", "indexing"}}}},
       0, "lint error, status: indexing", "2"},
      {"the editor reports no success", {{"success", false}, {"errorMessage", "no editor"}}, 0,
       "error: code = 40500 message = no editor details = []", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.answer);
    definition::DiffApplyParams params;
    params.requestId = "req-lint";
    auto r = checkLintResult(link_.Ctx(), "/w/a.go", params, "1");
    if (c.wantError.empty()) {
      ASSERT_TRUE(r.status.has_value()) << r.status.error().String();
    } else {
      ASSERT_FALSE(r.status.has_value());
      EXPECT_EQ(r.status.error().String(), c.wantError);
    }
    if (c.wantProblems == 0) {
      EXPECT_TRUE(r.results.empty());
    } else {
      ASSERT_EQ(r.results.size(), 1u);
      EXPECT_EQ(r.results[0].type, "diff_check_type_lint");
      ASSERT_EQ(r.results[0].problems.size(), c.wantProblems);
      EXPECT_EQ(r.results[0].problems[0].message, "e0");
      EXPECT_EQ(r.results[0].problems[9].message, "e9");
    }
  }
  auto sent = link_.editor.Requests("tool/invoke");
  ASSERT_EQ(sent.size(), cases.size());
  EXPECT_EQ(sent[0]["params"]["name"], "get_problems");
  EXPECT_EQ(sent[0]["params"]["parameters"]["filePaths"], nlohmann::json::array({"/w/a.go"}));
  EXPECT_EQ(sent[0]["params"]["parameters"]["file_paths"], nlohmann::json::array({"/w/a.go"}));
  auto events = Events(cases.size());
  ASSERT_EQ(events.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(events[i]["event_type"], "chat-ai-developer-lintinfo");
    EXPECT_EQ(events[i]["event_data"]["lint_problems"], cases[i].wantCount) << cases[i].name;
    EXPECT_EQ(events[i]["event_data"]["lint_status"], cases[i].wantError.empty() ? "true" : "false") << cases[i].name;
    EXPECT_EQ(events[i]["event_data"]["apply_version"], "1");
  }
}

TEST_F(ApplyCheck, CharRuns) {
  auto zh = apply_check::ChineseRuns("ab你好c世");
  ASSERT_EQ(zh.size(), 2u);
  EXPECT_EQ(zh[0].text, "你好");
  EXPECT_EQ(zh[0].offset, 2u);
  EXPECT_EQ(zh[1].offset, 9u);
  auto ko = apply_check::KoreanRuns("x안녕y");
  ASSERT_EQ(ko.size(), 1u);
  EXPECT_EQ(ko[0].offset, 1u);
}

}  // namespace
}  // namespace kemor::chat::service
