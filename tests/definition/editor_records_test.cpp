#include "definition/editor_records.h"

#include <gtest/gtest.h>

#include <thread>

namespace kemor::definition {
namespace {

TEST(EditorRecords, RangeAndLineContainment) {
  Range r{{3, 9}, {5, 0}};
  const struct {
    double line;
    bool in;
  } lines[] = {{2, false}, {3, true}, {4, true}, {5, true}, {6, false}};
  for (const auto& c : lines) EXPECT_EQ(r.Contains(c.line), c.in) << c.line;

  EXPECT_TRUE((Position{1, 2}).Equal(Position{1, 2}));
  EXPECT_FALSE((Position{1, 2}).Equal(Position{1, 3}));

  const struct {
    LineRange own, target;
    bool contains, intersects;
  } ranges[] = {
      {{10, 20}, {20, 30}, false, true},
      {{10, 20}, {12, 18}, true, true},
      {{10, 20}, {10, 20}, true, true},
      {{10, 20}, {21, 30}, false, false},
      {{10, 20}, {1, 9}, false, false},
      {{10, 20}, {5, 25}, false, true},
  };
  for (const auto& c : ranges) {
    EXPECT_EQ(c.own.Contains(c.target), c.contains) << c.target.StartLine << "-" << c.target.EndLine;
    EXPECT_EQ(c.own.Intersects(c.target), c.intersects) << c.target.StartLine << "-" << c.target.EndLine;
  }
  OffsetRange o{100, 200};
  EXPECT_TRUE(o.Contains({100, 200}));
  EXPECT_FALSE(o.Contains({99, 150}));
  EXPECT_FALSE(o.ContainOffset(150, 201));
}

TEST(EditorRecords, PreprocessSplitsOnceAtLineFeeds) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"abc", {"abc"}},
      {"a\nb", {"a", "b"}},
      {"a\n", {"a", ""}},
      {"", {""}},
      {"a\r\nb", {"a\r", "b"}},
  };
  for (const auto& c : cases) {
    InlineEditParams p;
    p.fileContent = c.text;
    EXPECT_TRUE(p.GetFileContentLines().empty());
    p.Preprocess();
    EXPECT_EQ(p.GetFileContentLines(), c.lines) << c.text;
    p.fileContent = "changed\nsince";
    p.Preprocess();
    EXPECT_EQ(p.GetFileContentLines(), c.lines) << c.text;
  }
}

TEST(EditorRecords, EditPredictToInlineEdit) {
  auto e = Json::parse(R"({"textDocument":{"uri":"file:///a.go"},"position":{"line":4,"character":2},"requestId":"r",)"
                       R"("diffHistory":[{"filename":"a","diff_content":"d"}],"diagnostics":[{"line_index":3,)"
                       R"("line_content":"x","linter_content":"bad"}],"fileContent":"f","trigger":"t","abTestStatus":true})")
               .get<EditPredictParams>();
  InlineEditParams p = e.ConvertEditPredictParamsToInlineEditParams();
  EXPECT_EQ(Json(p).dump(),
            R"({"textDocument":{"uri":"file:///a.go"},"position":{"line":4,"character":2},"requestId":"r","sessionId":"",)"
            R"("diagnostics":null,"fileContent":"f","trigger":"t","tabWidth":0,"tabChar":"","version":"allInOne",)"
            R"("diffHistory":[{"filename":"a","diff_content":"d"}],"lintError":[{"line_index":3,"line_content":"x",)"
            R"("linter_content":"bad"}],"fullDiffHistory":null,"importSnippets":null,"lspSnippets":null,)"
            R"("recentlyViewedSnippets":null,"abTestStatus":true})");
  e.diagnostics.clear();
  EXPECT_TRUE(e.ConvertEditPredictParamsToInlineEditParams().lintError.empty());
}

TEST(EditorRecords, NextEditActionValidity) {
  NextEditLocationActionMessage m;
  EXPECT_FALSE(m.HasValidAction());
  m.data.nextLineNumber = -1;
  EXPECT_FALSE(m.HasValidAction());
  m.data.nextLineNumber = 1;
  EXPECT_TRUE(m.HasValidAction());
  m.HasValidContent = true;
  EXPECT_EQ(Json(m).dump(),
            R"({"success":false,"message":"","requestId":"","sessionId":"","action":"","cacheId":"",)"
            R"("data":{"nextLineNumber":1,"hasRewriteCode":false},"PossibleNextCodeAction":null})");
}

TEST(EditorRecords, SnippetOptionalKeys) {
  EXPECT_EQ(Json(LspSnippet{"f", "c", 0, 0, false}).dump(), R"({"filename":"f","page_content":"c"})");
  EXPECT_EQ(Json(LspSnippet{"f", "c", 1, 2, true}).dump(),
            R"({"filename":"f","page_content":"c","startLine":1,"endLine":2,"isLowConfidence":true})");
  EXPECT_EQ(Json(Position{1.5, 2}).dump(), R"({"line":1.5,"character":2})");
}

TEST(EditorRecords, ParseReportConcurrentAdds) {
  auto r = NewCompletionParseReport();
  std::map<std::string, int64_t> cost;
  std::map<std::string, std::string> extra;
  r->ExportCostTime(cost);
  r->ExportExtraData(extra);
  EXPECT_TRUE(cost.empty() && extra.empty());
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < 100; ++k) {
        r->AddCostTime("t" + std::to_string(i), k);
        r->AddExtraData("n" + std::to_string(i), k);
      }
    });
  }
  for (auto& t : ts) t.join();
  r->AddExtraStringData("s", "v");
  r->AddExtraStringData("n0", "replaced");
  cost["keep"] = 1;
  r->ExportCostTime(cost);
  r->ExportExtraData(extra);
  EXPECT_EQ(cost.size(), 5u);
  EXPECT_EQ(cost["t3"], 99);
  EXPECT_EQ(cost["keep"], 1);
  EXPECT_EQ(extra["n1"], "99");
  EXPECT_EQ(extra["n0"], "replaced");
  EXPECT_EQ(extra["s"], "v");
}

}  // namespace
}  // namespace kemor::definition
