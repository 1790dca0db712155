#include "chat/agents/tool/file/rg_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "base/context.h"
#include "codebase/graph/searcher.h"
#include "support/test_util.h"
#include "util/fake_flags.h"

namespace kemor::chat::agents::tool::file {
namespace {

using RgJson = nlohmann::ordered_json;

std::shared_ptr<GrepCodeResponse> Parse(const std::vector<std::string>& lines, int cap = 50, bool interrupted = false) {
  auto parser = NewRgOutputParser("/w");
  auto resp = std::make_shared<GrepCodeResponse>();
  for (const auto& l : lines) parser->ParseLine(l, *resp, cap);
  parser->Finalize(*resp, cap, interrupted);
  return resp;
}

// (path, line, start, end, content) of each item.
std::vector<std::tuple<std::string, int64_t, int64_t, int64_t, std::string>> Items(const GrepCodeResponse& r) {
  std::vector<std::tuple<std::string, int64_t, int64_t, int64_t, std::string>> out;
  for (const auto& i : r.Lines) out.emplace_back(i.Path, i.Line, i.StartLine, i.EndLine, i.Content);
  return out;
}

TEST(RgOutputParser, BlocksFromHeadingOutput) {
  using Items_ = std::vector<std::tuple<std::string, int64_t, int64_t, int64_t, std::string>>;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Items_ want;
    int cap = 50;
  } cases[] = {
      {"context, match, context, separator, match",
       {"src/a.c", "3-int x;", "4:    return x;  ", "5-}", "--", "9:y()", ""},
       {{"/w/src/a.c", 4, 3, 5, "int x;\nreturn x;\n}"}, {"/w/src/a.c", 9, 9, 9, "y()"}}},
      {"two matching lines in a row", {"b.go", "1:a", "2:b"}, {{"/w/b.go", 1, 1, 1, "a"}, {"/w/b.go", 2, 2, 2, "b"}}},
      {"absolute heading and a second file",
       {"/abs/x.py", "7:def f():", "", "rel/y.py", "2:z"},
       {{"/abs/x.py", 7, 7, 7, "def f():"}, {"/w/rel/y.py", 2, 2, 2, "z"}}},
      {"omitted match drops the block", {"a.c", "1-ctx", "2:[Omitted long matching line]", "3-ctx", "--", "8:ok"},
       {{"/w/a.c", 8, 8, 8, "ok"}}},
      {"omitted context line is skipped", {"a.c", "1-[Omitted long context line]", "2:hit", "3-after"},
       {{"/w/a.c", 2, 2, 3, "hit\nafter"}}},
      {"trailing context after a separator gives nothing", {"a.c", "1:hit", "--", "5-ctx", "6-ctx"},
       {{"/w/a.c", 1, 1, 1, "hit"}}},
      {"cap drops the rest", {"a.c", "1:a", "2:b", "3:c"}, {{"/w/a.c", 1, 1, 1, "a"}, {"/w/a.c", 2, 2, 2, "b"}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Items(*Parse(c.lines, c.cap)), c.want);
  }
  // an interrupted read drops the open block
  EXPECT_EQ(Items(*Parse({"a.c", "1:a", "2:b"}, 50, true)), (Items_{{"/w/a.c", 1, 1, 1, "a"}}));
}

TEST(RgOutputFormat, GroupedNumberedTextWithNotes) {
  auto resp = Parse({"src/a.c", "3-int x;", "4:    return x;", "5-}", "--", "9:y()", "", "b.c", "4:    return x;"});
  auto out = FormatOutput(base::Background(), resp, "/w", 25);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)->Content,
            "Found 3 matches.\n<search_result workspace=\"/w\">\nsrc/a.c\n     3→int x;\n     4→return x;\n     5→}\n"
            "     9→y()\n\nb.c\n     4→return x;\n</search_result>");
  EXPECT_EQ(RgJson(*std::any_cast<std::shared_ptr<GrepCodeResponse>>((*out)->RawData))["lines"].size(), 3u);

  out = FormatOutput(base::Background(), resp, "/w", 3);
  EXPECT_TRUE((*out)->Content.ends_with(
      "</search_result>\nNote: Results limited to 3 matches. Use more specific patterns or file filters to narrow down "
      "the search."));
  auto none = FormatOutput(base::Background(), std::make_shared<GrepCodeResponse>(), "/w", 25);
  EXPECT_EQ((*none)->Content, "Found 0 matches.\nNo matches found.");
  EXPECT_FALSE(FormatOutput(base::Background(), nullptr, "/w", 25).has_value());

  // overlapping blocks print each line once, with the earlier text; a seven-digit number widens its field
  auto overlap = std::make_shared<GrepCodeResponse>();
  overlap->Lines = {LineItem{"/w/o.c", "o.c", 2, "one\ntwo", 1, 2}, LineItem{"/w/o.c", "o.c", 3, "TWO\nthree", 2, 3},
                    LineItem{"/w/o.c", "o.c", 1234567, "far", 1234567, 1234567}};
  EXPECT_EQ((*FormatOutput(base::Background(), overlap, "/w", 25))->Content,
            "Found 3 matches.\n<search_result workspace=\"/w\">\no.c\n     1→one\n     2→two\n     3→three\n"
            "1234567→far\n</search_result>");
}

class FakeGraph : public ::kemor::codebase::graph::BaseGraphSearcher {
 public:
  std::vector<::kemor::codebase::graph::Node> nodes;
  base::Result<std::vector<::kemor::codebase::graph::Node>> LocateNode(
      const base::Context&, const ::kemor::codebase::graph::LocateNodeQuery& q) const override {
    std::vector<::kemor::codebase::graph::Node> out;
    for (const auto& n : nodes) {
      if (n.Filepath == q.FilePath) out.push_back(n);
    }
    return out;
  }
};

TEST(RgOutputExpand, WholeDefinitionsWithinTheBudget) {
  ::kemor::util::testing::FakeFlags flags;
  kemor::testing::TempDir dir("exp");
  std::string rs = "// top\nfn run() {\n    step();\n}\n";
  const std::string rsPath = dir.Write("m.rs", rs);
  std::string java = "class A {\n  @Override\n  public void go() {\n    go2();\n  }\n}\n";
  const std::string javaPath = dir.Write("A.java", java);
  const std::string mdPath = dir.Write("n.md", "fn run() {\n");
  auto graph = std::make_shared<FakeGraph>();
  graph->nodes = {{"1", "run", "function", rsPath, 1, 3}, {"2", "go", "method", javaPath, 1, 4},
                  {"3", "A", "class", javaPath, 0, 5}, {"4", "run", "function", mdPath, 0, 0}};
  auto resp = std::make_shared<GrepCodeResponse>();
  resp->Lines = {LineItem{rsPath, "m.rs", 2, "fn run() {", 2, 2}, LineItem{javaPath, "A.java", 3, "public void go() {", 3, 3},
                 LineItem{mdPath, "n.md", 1, "fn run() {", 1, 1}};

  // flag off: nothing happens
  expandGrepResults(base::Background(), *resp, dir.Path().string(), graph);
  EXPECT_FALSE(resp->ExpandEnabled);

  flags.env["client.codebase.grep.code.v2.expand.enabled"] = "true";
  expandGrepResults(base::Background(), *resp, dir.Path().string(), graph);
  ASSERT_TRUE(resp->ExpandEnabled);
  const auto& ex = *resp->ExpandedLines;
  EXPECT_TRUE(ex[0].IsExpanded);
  EXPECT_EQ(ex[0].ExpandedBlock, "fn run() {\n    step();\n}");
  EXPECT_EQ(ex[0].StartLine, 2);
  EXPECT_EQ(ex[0].EndLine, 4);
  // the method, found through its declaration line, not the enclosing class
  EXPECT_TRUE(ex[1].IsExpanded);
  EXPECT_EQ(ex[1].ExpandedBlock, "  @Override\n  public void go() {\n    go2();\n  }");
  EXPECT_FALSE(ex[2].IsExpanded);  // not a code file
  EXPECT_FALSE(resp->Lines[0].IsExpanded);  // the client's lines stay as they were
  EXPECT_EQ(RgJson(*resp)["lines"][0].contains("expandedBlock"), false);

  auto out = FormatOutput(base::Background(), resp, dir.Path().string(), 25);
  EXPECT_NE((*out)->Content.find("m.rs\n     2→fn run() {\n     3→    step();\n     4→}\n"), std::string::npos);

  // a definition over 3000 bytes is cut at whole lines; past 10000 characters the text is cut
  std::string big;
  for (int i = 0; i < 200; ++i) big += "    let value_" + std::to_string(i) + " = compute();\n";
  std::vector<LineItem> many;
  for (int f = 0; f < 5; ++f) {
    std::string p = dir.Write("big" + std::to_string(f) + ".rs", "fn big() {\n" + big + "}\n");
    graph->nodes.push_back({"b", "big", "function", p, 0, 201});
    many.push_back(LineItem{p, "big.rs", 1, "fn big() {", 1, 1});
  }
  auto large = std::make_shared<GrepCodeResponse>();
  large->Lines = many;
  expandGrepResults(base::Background(), *large, dir.Path().string(), graph);
  for (const auto& it : *large->ExpandedLines) {
    EXPECT_LE(it.ExpandedBlock.size(), 3000u);
    EXPECT_GT(it.ExpandedBlock.size(), 2900u);
  }
  auto cut = FormatOutput(base::Background(), large, dir.Path().string(), 25);
  EXPECT_TRUE((*cut)->Content.ends_with(
      "\nNote: Some expanded blocks were truncated to stay within the 10000 character limit."));
  EXPECT_NE((*cut)->Content.find("big4.rs\n</search_result>"), std::string::npos);
}

TEST(RgOutputExpand, DefinitionLines) {
  struct Case {
    const char* content;
    const char* name;
    const char* file;
    bool want;
  } cases[] = {
      {"def run(self):", "run", "a.py", true},       {"async def run():", "run", "a.py", true},
      {"class Run(Base):", "Run", "a.py", true},     {"# def run():", "run", "a.py", false},
      {"public void go() {", "go", "A.java", true},  {"x.go();", "go", "A.java", false},
      {"Foo f = new Foo();", "Foo", "A.java", false}, {"public class Foo {", "Foo", "A.java", true},
      {"@Test void go()", "go", "A.java", false},    {"fun go()", "go", "a.kt", true},
      {"void go()", "go", "a.c", false},             {"def run():", "", "a.py", false},
      {"int f(a.b)", "a.b", "A.java", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isMethodDefinitionLine(c.content, c.name, c.file), c.want) << c.content;
}

}  // namespace
}  // namespace kemor::chat::agents::tool::file
