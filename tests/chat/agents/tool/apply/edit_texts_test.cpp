// The file-change tools' text work: argument repair, block text, line-number stripping, statistics and
// the texts the model reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "chat/agents/tool/apply/create_file.h"
#include "chat/agents/tool/apply/delete_file.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "chat/agents/tool/apply/edit_file.h"
#include "chat/agents/tool/apply/search_replace.h"
#include "support/test_util.h"

namespace kemor::chat::agents::tool::apply {
namespace {

struct Pair {
  std::string original, replacement;
  bool operator==(const Pair&) const = default;
};

std::vector<Pair> Pairs(const SearchReplaceRequest& r) {
  std::vector<Pair> out;
  for (const auto& c : r.ReplacementChunks) out.push_back({c.TargetContent.value_or("<nil>"), c.ReplacementContent.value_or("<nil>")});
  return out;
}

TEST(SmartParse, ReadsEachArgumentShape) {
  const nlohmann::json list = {{"original_text", "a"}, {"new_text", "b"}};
  struct Case {
    const char* name;
    std::string arguments;
    std::vector<Pair> want;
  };
  const std::vector<Case> cases = {
      {"a JSON list", nlohmann::json{{"file_path", "/p"}, {"replacements", {list}}}.dump(), {{"a", "b"}}},
      {"a text holding a JSON list", nlohmann::json{{"file_path", "/p"}, {"replacements", nlohmann::json::array({list}).dump()}}.dump(),
       {{"a", "b"}}},
      {"a missing closing quote before the last brace",
       nlohmann::json{{"file_path", "/p"}, {"replacements", R"([{"original_text": "a", "new_text": "b}])"}}.dump(),
       {{"a", "b"}}},
      {"text after the closing bracket",
       nlohmann::json{{"file_path", "/p"}, {"replacements", R"([{"original_text": "a", "new_text": "b"}] and more)"}}.dump(),
       {{"a", "b"}}},
      {"parameter tags",
       R"({"file_path":"/p","replacements":"  <parameter=file_path>\n<parameter=original_text>\nfirst\npassage","new_text":"one","original_text":"second","new_text":"two"})",
       {{"first\npassage", "one"}, {"second", "two"}}},
  };
  for (const auto& c : cases) {
    SearchReplaceRequest r;
    auto st = SmartParse(c.arguments, r);
    ASSERT_TRUE(st) << c.name << ": " << st.error().String();
    EXPECT_EQ(r.FilePath, "/p") << c.name;
    EXPECT_EQ(Pairs(r), c.want) << c.name;
  }
}

TEST(SmartParse, RefusesWhatNoRepairReads) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"file_path\": \"/p\", "},
      {"replacements neither list nor text", R"({"file_path":"/p","replacements":7})"},
      {"three new texts for one original text",
       R"({"file_path":"/p","replacements":"<parameter=original_text>\nx","new_text":"1","original_text":"y","new_text":"2","new_text":"3"})"},
      {"a text that is no list", R"({"file_path":"/p","replacements":"just words"})"},
  };
  for (const auto& [name, args] : cases) {
    SearchReplaceRequest r;
    EXPECT_FALSE(SmartParse(args, r)) << name;
  }
}

TEST(SmartParse, MultiValueReaderKeepsRepeatedKeys) {
  auto m = parseWithDecoder(R"({"a":"1", "b":"x\"y", "a":"2"})");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["a"], (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ((*m)["b"], (std::vector<std::string>{"x\"y"}));
  for (std::string bad : {R"(["a"])", R"({"a":1})", R"({"a":"1")", R"({"a" "1"})", R"({"a":"1" "b":"2"})"}) {
    EXPECT_FALSE(parseWithDecoder(bad)) << bad;
  }
}

TEST(SearchReplaceBlocks, BuildsOneBlockPerUsableReplacement) {
  std::vector<ReplacementChunk> chunks = {
      {"old", "new", false, std::nullopt},
      {"x", "y", true, 12},
      {std::nullopt, "skipped", false, std::nullopt},
      {"     3\xE2\x86\x92int a;\n     4\xE2\x86\x92int b;", "     3\xE2\x86\x92int c;", false, 0},
  };
  auto b = BuildSearchReplaceBlocks(chunks, false, false);
  ASSERT_FALSE(b.err);
  EXPECT_EQ(b.text,
            "<<<<<<< SEARCH\nold\n=======\nnew\n>>>>>>> REPLACE\n"
            "<<<<<<< SEARCH\nx\n=======\ny\n>>>>>>> REPLACE*\n"
            "<<<<<<< SEARCH\nint a;\nint b;\n=======\nint c;\n>>>>>>> REPLACE\n");
  auto hinted = BuildSearchReplaceBlocks(chunks, false, true);
  EXPECT_NE(hinted.text.find("<<<<<<< SEARCH@start_line=12\nx\n"), std::string::npos);
  EXPECT_EQ(hinted.text.find("start_line=0"), std::string::npos);
  // A new file in the new-file mode: every passage is empty.
  auto fresh = BuildSearchReplaceBlocks({{"anything", "body", false, std::nullopt}}, true, false);
  EXPECT_EQ(fresh.text, "<<<<<<< SEARCH\n\n=======\nbody\n>>>>>>> REPLACE\n");
  // A new text keeps its arrows when the passage had no numbers.
  auto kept = BuildSearchReplaceBlocks({{"a", "1\xE2\x86\x92x", false, std::nullopt}}, false, false);
  EXPECT_NE(kept.text.find("1\xE2\x86\x92x"), std::string::npos);
}

TEST(SearchReplaceBlocks, RefusesTextsHoldingMarkerLines) {
  struct Case {
    std::string original, replacement;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"a\n=======\nb", "c", true},
      {"a", "  =======\t", true},
      {"a", "x\n>>>>>>> REPLACE", true},
      {">>>>>>> REPLACE* tail", "b", true},
      {"a ======= b", "c", false},
      {"a", " >>>>>>> REPLACE", false},
      {"<<<<<<< SEARCH", "b", false},
  };
  for (const auto& c : cases) {
    auto b = BuildSearchReplaceBlocks({{c.original, c.replacement, false, std::nullopt}}, false, false);
    EXPECT_EQ(b.err.has_value(), c.refused) << c.original << " / " << c.replacement;
    if (c.refused) {
      EXPECT_TRUE(b.text.empty());
      EXPECT_NE(b.err->String().find("edit_file or create_file"), std::string::npos);
    }
  }
}

TEST(SearchReplaceStats, CountsLinesAsSent) {
  kemor::testing::TempDir dir("srstats");
  SearchReplaceRequest r;
  r.FilePath = dir.Write("f.txt", "1\n2\n3");
  r.ReplacementChunks = {{"a\nb\nc", "x", false, std::nullopt}, {"d", "p\nq\nr\ns", false, std::nullopt}};
  auto s = calculateSearchReplaceStats(r, {{"count", "2"}});
  EXPECT_EQ(s["net_affected_lines"], "5");
  EXPECT_EQ(s["original_lines_sum"], "4");
  EXPECT_EQ(s["new_lines_sum"], "5");
  EXPECT_EQ(s["original_content_lines"], "3");
  EXPECT_EQ(s["count"], "2");
  r.FilePath = dir.Path().string() + "/missing.txt";
  EXPECT_FALSE(calculateSearchReplaceStats(r, {}).contains("original_content_lines"));
}

TEST(EditTextHelpers, RemoveNoLines) {
  struct Case {
    std::string in, out;
    bool stripped;
  };
  const std::string arrow = "\xE2\x86\x92";
  const std::vector<Case> cases = {
      {"     3" + arrow + "  int a;\n    12" + arrow + "b" + arrow + "c\nplain", "  int a;\nb" + arrow + "c\nplain", true},
      {"1" + arrow + "a\nb\nc\nd", "1" + arrow + "a\nb\nc\nd", false},
      {"x" + arrow + "a\n-2" + arrow + "b", "x" + arrow + "a\nb", true},
      {" " + arrow + "a", " " + arrow + "a", false},
      {"no arrows", "no arrows", false},
  };
  for (const auto& c : cases) {
    auto [text, stripped] = removeNoLines(c.in);
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(stripped, c.stripped) << c.in;
  }
}

TEST(EditTextHelpers, Last3Lines) {
  EXPECT_EQ(getLast3Lines("a\nb\nc\nd\n\n"), "b\nc\nd");
  EXPECT_EQ(getLast3Lines("one"), "one");
  EXPECT_EQ(getLast3Lines("a\nb"), "a\nb");
  EXPECT_EQ(getLast3Lines(""), "");
}

definition::DiffApplyGenerateFinish Finish(int64_t status, std::string reason, int64_t add = 0, int64_t del = 0) {
  definition::DiffApplyGenerateFinish f;
  f.statusCode = status;
  f.reason = std::move(reason);
  f.lastDiffInfo.add = add;
  f.lastDiffInfo.del = del;
  return f;
}

EditFileResponse WithFinish(definition::DiffApplyGenerateFinish f) {
  EditFileResponse r;
  r.FilePath = "/w/a.go";
  r.DiffApplyGenerateFinish = std::make_shared<definition::DiffApplyGenerateFinish>(std::move(f));
  return r;
}

TEST(EditOutputTexts, LineChangesProblemsAndReasons) {
  EXPECT_EQ(LineChangeLine(Finish(200, "", 3, 1)), "line changes: +3 added, -1 removed\n");
  EXPECT_EQ(LineChangeLine(Finish(200, "", 0, 2)), "line changes: -2 removed\n");
  EXPECT_EQ(LineChangeLine(Finish(200, "", 0, 0)), "");
  auto f = Finish(200, "");
  f.checkProblem = true;
  EXPECT_EQ(ProblemsOrChecked(f), "already to check the file, but find no code syntax errors\n");
  definition::Problem p;
  p.filePath = "/w/a.go";
  p.range.start.line = 4;
  p.range.end.line = 5;
  p.severity = "error";
  p.message = "undefined: x";
  p.sourceCode = "x := y";
  f.problems = {p};
  const std::string block = ProblemsOrChecked(f);
  EXPECT_EQ(block.substr(0, block.find("\nPlease fix")),
            "but the file exists some code syntax errors.\nthe errors:\n/w/a.goL4-L5\nseverity: error\nmessage: undefined: "
            "x\nsource code:\n```\nx := y\n```\n");
}

TEST(EditOutputTexts, SearchReplace) {
  auto ok = Finish(200, "", 1, 1);
  ok.diffText = "@@ -1 +1 @@";
  EXPECT_EQ(SearchReplaceOutputText(WithFinish(ok), "none", false),
            "edit file by search_replace success, file path: /w/a.go\nline changes: +1 added, -1 removed\nThe diff is "
            "below:\n```\n@@ -1 +1 @@\n```\nPlease check for UNEXPECTED changes and MISSING modifications and INDENT "
            "errors\n");

  const std::string failed =
      SearchReplaceOutputText(WithFinish(Finish(500, "Failed to match original_text: foo\n", 1, 1)), "", true);
  EXPECT_TRUE(failed.starts_with("edit file by search_replace failed, file path: /w/a.go\n reason: Failed to match"))
      << failed;
  EXPECT_NE(failed.find("SHOULD fetch latest content via read_file"), std::string::npos);
  EXPECT_NE(failed.find("start_line field"), std::string::npos);
  EXPECT_NE(failed.find("falling back to edit_file tool"), std::string::npos);

  const std::string partial =
      SearchReplaceOutputText(WithFinish(Finish(200, "Match original_text too many times, original_text must be unique! x", 2)),
                              "none", false);
  EXPECT_TRUE(partial.starts_with("edit file by search_replace partial success, file path: /w/a.go\nline changes: +2 "
                                  "added\n reason: Match"))
      << partial;
  EXPECT_NE(partial.find("use replace_all to change every instance"), std::string::npos);
  EXPECT_EQ(partial.find("falling back"), std::string::npos);

  const std::string same = SearchReplaceOutputText(WithFinish(Finish(200, "the model made no changed to the file")), "none", false);
  EXPECT_NE(same.find("search_replace failed"), std::string::npos);
  EXPECT_NE(same.find("the model made no changed to the file, original_text and new_text MUST NOT be identical"),
            std::string::npos);

  EditFileResponse cancelled;
  cancelled.FilePath = "/w/a.go";
  cancelled.ErrorMsg = "stopped";
  EXPECT_EQ(SearchReplaceOutputText(cancelled, "none", false),
            "edit file by search_replace cancelled, file path: /w/a.go\nreason: stopped\n");
}

TEST(EditOutputTexts, CreateEditDelete) {
  auto partial = WithFinish(Finish(200, "", 2));
  partial.LengthLimit = true;
  partial.FinalContent = "a\nb\n\"c\"\nd\n";
  EXPECT_EQ(CreateFileOutputText(partial, true),
            "create file partial success, file path: /w/a.go\nline changes: +2 added\nFile creation was truncated. To "
            "continue writing, call create_file with:\n- file_path: /w/a.go\n- append: true\n- continuation_context: "
            "\"b\\n\"c\"\\nd\"\n- file_content: <remaining content, starting right after the continuation_context>\n");
  partial.FinalContent = std::string(1200, 'x');
  EXPECT_NE(CreateFileOutputText(partial, true).find("<read the last 3 lines of the file as continuation_context>"),
            std::string::npos);
  EXPECT_NE(CreateFileOutputText(partial, false).find("The file is uncompleted"), std::string::npos);
  auto whole = WithFinish(Finish(200, ""));
  whole.FinalContent = "x\ny\n";
  EXPECT_EQ(CreateFileOutputText(whole, true),
            "create file success, file path: /w/a.go\n\nThe last 3 lines of the file (for use as continuation_context if "
            "needed):\nx\ny\n");
  EXPECT_EQ(CreateFileOutputText(WithFinish(Finish(500, "boom")), true),
            "create file error, file path: /w/a.go\n, reason: boom \n");

  EXPECT_EQ(EditFileOutputText(WithFinish(Finish(200, "the model made no changed to the file"))),
            "edit file error, file path: /w/a.go\n, reason: the model made no changed to the file, Must use more context "
            "to generate accurate code_edit that differs from the original \n");
  EXPECT_EQ(EditFileOutputText(WithFinish(Finish(200, ""))), "edit file success, file path: /w/a.go\n");

  EXPECT_EQ(DeleteFileOutputText(WithFinish(Finish(200, ""))), "delete files success, deleted file");
  EXPECT_EQ(DeleteFileOutputText(WithFinish(Finish(500, "file not exist"))), "delete files error, reason: file not exist\n");
  EditFileResponse noRecord;
  noRecord.ErrorMsg = "bad";
  EXPECT_EQ(DeleteFileOutputText(noRecord), "delete files error, reason: bad\n");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::apply
