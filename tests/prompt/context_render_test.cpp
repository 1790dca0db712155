#include <gtest/gtest.h>

#include <re2/re2.h>

#include <string>
#include <vector>

#include "core/telemetry/log_capture.h"
#include "prompt/context_detail.h"

namespace kemor::prompt {
namespace {

using ExtraJson = definition::Json;

ContextItemDetailPtr RenderItem(std::string key, std::string content, definition::JsonMap extra = {},
                                std::string id = "") {
  auto it = std::make_shared<ContextItemDetail>();
  it->Identifier = std::move(id);
  it->ItemKey = std::move(key);
  it->ItemContent = std::move(content);
  it->Extra = std::move(extra);
  return it;
}

ContextDetailPtr RenderDetail(std::string provider, std::vector<ContextItemDetailPtr> items, std::string id = "") {
  auto d = std::make_shared<ContextDetail>();
  d->Identifier = std::move(id);
  d->ProviderName = std::move(provider);
  d->ContextItems = std::move(items);
  return d;
}

ContextItemDetailPtr TeamDoc(std::string file, std::string title, std::string body) {
  auto it = std::make_shared<ContextItemDetail>();
  it->Chunk.FileName = std::move(file);
  it->Chunk.Title = std::move(title);
  it->Chunk.Content = std::move(body);
  return it;
}

const ExtraJson kTree = "src/\n  a.go";
const ExtraJson kCodeChunks = ExtraJson::array({{{"Content", "func A() {}"}, {"FilePath", "src/a.go"}, {"StartLine", 3}, {"EndLine", 5}},
                                      {{"Content", "var b"}, {"FilePath", "src/b.go"}, {"StartLine", 7}, {"EndLine", 0}}});
const ExtraJson kChunkItems = ExtraJson::array({{{"Path", "a.go"}, {"Content", "func A() {}"}, {"StartLine", 3}, {"EndLine", 5}},
                                      {{"Path", "b.go"}, {"Content", "var b"}, {"StartLine", 9}}});

struct LayoutCase {
  const char* name;
  ContextDetailPtr detail;
  std::string want;
};

// Renders every case from a RenderedContent of "before" (so a layout that renders nothing shows it).
template <class Render>
void CheckLayouts(std::vector<LayoutCase> cases, Render render) {
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.detail->RenderedContent = "before";
    render(*c.detail);
    EXPECT_EQ(c.detail->RenderedContent, c.want);
  }
}

ContextDetailPtr TeamDocs(bool withItems) {
  auto d = RenderDetail("teamDocs", withItems ? std::vector<ContextItemDetailPtr>{TeamDoc("a.md", "A", "alpha"),
                                                                                   TeamDoc("b.md", "B", "beta")}
                                              : std::vector<ContextItemDetailPtr>{});
  d->RequiredPrompt = "Follow the docs.";
  return d;
}

TEST(ContextRender, ChatLayout) {
  CheckLayouts(
      {
          {"file", RenderDetail("file", {RenderItem("src/app.js", "let a = 1;")}), "#file:src/app.js\nlet a = 1;"},
          {"image file: the key again, no content",
           RenderDetail("file", {RenderItem("pic.png", "binary", {{"fileType", "image"}})}), "#file:pic.png\npic.png"},
          {"image", RenderDetail("image", {RenderItem("pic.png", "x")}), "#image:pic.png\n"},
          {"folder with tree and chunks",
           RenderDetail("folder", {RenderItem("src", "", {{kKeyWorkspaceTreeStructList, kTree},
                                                          {kKeyWorkspaceRetrieveChunks, kCodeChunks}})}),
           "#folder:src\n## 项目目录\n<catalog>\nsrc/\n  a.go\n</catalog>\n\n## 检索结果\n<retrieval>\n"
           "<片段1 name=src/a.go#L3-L5>\nfunc A() {}\n</片段1>\n\n<片段2 name=src/b.go>\nvar b\n</片段2>\n</retrieval>\n\n"},
          {"folder with mistyped tree and chunks",
           RenderDetail("folder", {RenderItem("src", "", {{kKeyWorkspaceTreeStructList, ExtraJson::array({"src/"})},
                                                          {kKeyWorkspaceRetrieveChunks, kChunkItems[0]["Path"]}})}),
           "#folder:src\n"},
          {"folder with an empty chunk list",
           RenderDetail("folder", {RenderItem("src", "", {{kKeyWorkspaceRetrieveChunks, ExtraJson::array()}})}), "#folder:src\n"},
          {"codebase",
           RenderDetail("codebase", {RenderItem("", "", {{kKeyWorkspaceDependencyList, ExtraJson::array({"gin", "gorm", "zap"})},
                                                          {kKeyWorkspaceTreeStructList, kTree},
                                                          {kKeyWorkspaceRetrieveChunks, kChunkItems}})}),
           "#codebase\n这是项目内的信息\n\n## 项目依赖\n<requirements>\n    \"gin\",\n    \"gorm\",\n    \"zap\"\n</requirements>\n\n"
           "## 项目目录\n<catalog>\nsrc/\n  a.go\n</catalog>\n\n## 检索结果\n<retrieval>\n"
           "<片段1 name=a.go#L3-L5>\nfunc A() {}\n</片段1>\n\n<片段2 name=b.go>\nvar b\n</片段2>\n</retrieval>\n\n"},
          {"codebase with one dependency and nothing else",
           RenderDetail("codebase", {RenderItem("", "", {{kKeyWorkspaceDependencyList, ExtraJson::array({"gin"})}})}),
           "#codebase\n这是项目内的信息\n\n## 项目依赖\n<requirements>\n    \"gin\"\n</requirements>\n\n"
           "## 项目目录\n<catalog>\n\n</catalog>\n\n## 检索结果\n<retrieval>\n\n</retrieval>\n\n"},
          {"codebase whose lists hold other types",
           RenderDetail("codebase", {RenderItem("", "", {{kKeyWorkspaceDependencyList, ExtraJson::array({"gin", 2})},
                                                          {kKeyWorkspaceRetrieveChunks, ExtraJson::array({{{"Path", 5}}})}})}),
           "#codebase\n这是项目内的信息\n\n## 项目依赖\n<requirements>\n\n</requirements>\n\n"
           "## 项目目录\n<catalog>\n\n</catalog>\n\n## 检索结果\n<retrieval>\n\n</retrieval>\n\n"},
          {"database", RenderDetail("database", {RenderItem("users", "CREATE TABLE u(id int);")}),
           "This db schema:\n#db:users\nCREATE TABLE u(id int);"},
          {"team documents", TeamDocs(true),
           "#teamDocs\n## 【文档名】a.md\n【标题】A\n【正文】alpha\n\n## 【文档名】b.md\n【标题】B\n【正文】beta\n\n# Follow the docs."},
          {"team documents without items", TeamDocs(false), "#teamDocs\n# Follow the docs."},
          {"terminal", RenderDetail("terminal", {RenderItem("t1", "$ ls")}), "\n<terminal_selection>\n$ ls\n</terminal_selection>\n\n"},
          {"attachment", RenderDetail("attachment", {RenderItem("notes.txt", "body")}),
           "Below is the complete content of the file.NEVER use tool to read this file:\n#file:notes.txt\nbody"},
          {"page element", RenderDetail("domElement", {RenderItem("div#main", "<div/>")}), "#domElement:div#main\n<div/>"},
          {"selected code", RenderDetail("selectedCode", {RenderItem("src/a.go", "x := 1")}), "#selectedCode:src/a.go\nx := 1"},
          {"any other provider", RenderDetail("gitCommit", {RenderItem("abc123", "fix bug")}), "# gitCommit:abc123\nfix bug"},
          {"no items: unchanged", RenderDetail("file", {}), "before"},
      },
      [](ContextDetail& d) { d.render(); });
}

TEST(ContextRender, ChatLayoutOfAFolderWithoutItemsWarns) {
  auto& log = testlog::LogCapture::Get();
  log.Clear();
  auto d = RenderDetail("folder", {});
  d->RenderedContent = "kept";
  d->render();
  EXPECT_EQ(d->RenderedContent, "kept");
  EXPECT_TRUE(log.Has("WARN folder has no contextItem"));
}

TEST(ContextRender, AgentLayout) {
  auto selected = [](ExtraJson start, ExtraJson end, std::string content) {
    return RenderDetail("selectedCode", {RenderItem("a.go", std::move(content), {{"startLine", start}, {"endLine", end}})});
  };
  CheckLayouts(
      {
          {"file: a first line naming the file is dropped",
           RenderDetail("file", {RenderItem("src/app.js", " app.js \t\nconst a = 1;\nconst b = 2;")}),
           "filepath : src/app.js\n<file>\n```\n     1→const a = 1;\n     2→const b = 2;\n```\n</file>\n"},
          {"file: a first line naming another file stays",
           RenderDetail("file", {RenderItem("src/app.js", "main.js\nx\n")}),
           "filepath : src/app.js\n<file>\n```\n     1→main.js\n     2→x\n     3→\n```\n</file>\n"},
          {"file: one line that names the file is kept (no line break)",
           RenderDetail("file", {RenderItem("src/app.js", "app.js")}),
           "filepath : src/app.js\n<file>\n```\n     1→app.js\n```\n</file>\n"},
          {"image file: nothing", RenderDetail("file", {RenderItem("pic.png", "x", {{"fileType", "image"}})}), "before"},
          {"image: nothing", RenderDetail("image", {RenderItem("pic.png", "x")}), "before"},
          {"folder: tree, no chunks",
           RenderDetail("folder", {RenderItem("src", "", {{kKeyWorkspaceTreeStructList, kTree},
                                                          {kKeyWorkspaceRetrieveChunks, kCodeChunks}})}),
           "<folder_content path=\"src\">\n<catalog>\nsrc/\n  a.go\n</catalog>\n\n</folder_content>\n"},
          {"folder without tree", RenderDetail("folder", {RenderItem("src", "")}), "<folder_content path=\"src\">\n</folder_content>\n"},
          {"team documents", TeamDocs(true),
           "<teamDocs>\n```\n## 【文档名】a.md\n【标题】A\n【正文】alpha\n\n## 【文档名】b.md\n【标题】B\n【正文】beta\n\n```\n"
           "</teamDocs>\nFollow the docs."},
          {"terminal", RenderDetail("terminal", {RenderItem("t1", "$ ls")}), "\n<terminal_selection>\n$ ls\n</terminal_selection>\n\n"},
          {"database", RenderDetail("database", {RenderItem("users", "CREATE TABLE u(id int);")}),
           "db schema is:users\n<db_schema>\n```\nCREATE TABLE u(id int);```\n</db_schema>\n"},
          {"codebase with chunks", RenderDetail("codebase", {RenderItem("", "", {{kKeyWorkspaceRetrieveChunks, kChunkItems}})}),
           "<source_code_excerpts>\nHere are some potentially relevant code excerpts.\n\n"
           "<file_content path=\"a.go\" start_line=3 end_line=5>\nfunc A() {}\n</file_content>\n\n"
           "<file_content path=\"b.go\">\nvar b\n</file_content>\n</source_code_excerpts>\n"},
          {"codebase without chunks: nothing", RenderDetail("codebase", {RenderItem("", "")}), "before"},
          {"codebase with an empty chunk list: nothing",
           RenderDetail("codebase", {RenderItem("", "", {{kKeyWorkspaceRetrieveChunks, ExtraJson::array()}})}), "before"},
          {"commit", RenderDetail("gitCommit", {RenderItem("abc123", "fix bug")}),
           "<commit>\n// commit id :  abc123\n```\nfix bug\n```\n</commit>\n"},
          {"attachment", RenderDetail("attachment", {RenderItem("notes.txt", "body")}),
           "Below is the complete content of the file.NEVER use tool to read this file:notes.txt\n<file>\n```\nbody```\n</file>\n"},
          {"page element", RenderDetail("domElement", {RenderItem("div#main", "<div/>")}),
           "<domElement key=\"div#main\">\n```\n<div/>\n```\n</domElement>\n"},
          {"code changes", RenderDetail("codeChanges", {RenderItem("", "+a")}), "<code_change>\n```\n+a\n```\n</code_change>\n"},
          {"selected code 10-12, three lines", selected(10, 12, "x\ny\nz"),
           "<code>\nfilepath: a.go\n```\n    10→x\n    11→y\n    12→z\n\n```\n</code>\n"},
          {"selected code 10-12, two lines: unchanged", selected(10, 12, "x\ny"), "<code>\nfilepath: a.go\n```\nx\ny\n```\n</code>\n"},
          {"selected code 10.7-12.2: truncated", selected(10.7, 12.2, "x\ny\nz"),
           "<code>\nfilepath: a.go\n```\n    10→x\n    11→y\n    12→z\n\n```\n</code>\n"},
          {"selected code with lines as text: unchanged", selected("10", "12", "x\ny\nz"),
           "<code>\nfilepath: a.go\n```\nx\ny\nz\n```\n</code>\n"},
          {"selected code without lines", RenderDetail("selectedCode", {RenderItem("a.go", "x")}),
           "<code>\nfilepath: a.go\n```\nx\n```\n</code>\n"},
          {"modified file: the generic tag", RenderDetail("modifiedFile", {RenderItem("a.go", "diff")}),
           "<modifiedFile>\n//a.go\n```\ndiff\n```\n</modifiedFile>\n"},
          {"a name of 13 characters: the generic tag", RenderDetail("selectedCodes", {RenderItem("a.go", "x")}),
           "<selectedCodes>\n//a.go\n```\nx\n```\n</selectedCodes>\n"},
          {"no items: unchanged", RenderDetail("terminal", {}), "before"},
          {"team documents without items: unchanged", TeamDocs(false), "before"},
      },
      [](ContextDetail& d) { d.renderForCommonAgent(); });
}

TEST(ContextRender, AgentLayoutStoresTheNumberedText) {
  auto file = RenderDetail("file", {RenderItem("src/app.js", "app.js\nconst a = 1;")});
  file->renderForCommonAgent();
  EXPECT_EQ(file->ContextItems[0]->ItemContent, "     1→const a = 1;\n");
  auto code = RenderDetail("selectedCode", {RenderItem("a.go", "x\ny", {{"startLine", 1}, {"endLine", 2}})});
  code->renderForCommonAgent();
  EXPECT_EQ(code->ContextItems[0]->ItemContent, "     1→x\n     2→y\n");
  auto mismatch = RenderDetail("selectedCode", {RenderItem("a.go", "x", {{"startLine", 1}, {"endLine", 2}})});
  mismatch->renderForCommonAgent();
  EXPECT_EQ(mismatch->ContextItems[0]->ItemContent, "x");
}

TEST(ContextRender, AgentLayoutRenderedTwiceGivesTheSameBlock) {
  for (auto* provider : {"file", "selectedCode"}) {
    SCOPED_TRACE(provider);
    auto d = RenderDetail(provider, {RenderItem("src/app.js", "app.js\nline one\nline two", {{"startLine", 1}, {"endLine", 3}})});
    d->renderForCommonAgent();
    std::string first = d->RenderedContent;
    std::string numbered = d->ContextItems[0]->ItemContent;
    d->renderForCommonAgent();
    EXPECT_EQ(d->RenderedContent, first);
    EXPECT_EQ(d->ContextItems[0]->ItemContent, numbered);
  }
  // a caller who sets new content gets that content numbered
  auto d = RenderDetail("file", {RenderItem("src/app.js", "old")});
  d->renderForCommonAgent();
  d->ContextItems[0]->ItemContent = "new";
  d->renderForCommonAgent();
  EXPECT_EQ(d->RenderedContent, "filepath : src/app.js\n<file>\n```\n     1→new\n```\n</file>\n");
  EXPECT_EQ(d->ContextItems[0]->ItemContent, "     1→new\n");
}

TEST(ContextRender, TitleLayout) {
  CheckLayouts(
      {
          {"file", RenderDetail("file", {RenderItem("a.go", "x")}), "#file:a.go\n"},
          {"image file", RenderDetail("file", {RenderItem("pic.png", "x", {{"fileType", "image"}})}), "#file:pic.png\n"},
          {"image: no line break", RenderDetail("image", {RenderItem("pic.png", "x")}), "#image:pic.png"},
          {"codebase needs no item", RenderDetail("codebase", {}), "#codebase\n召回的项目内的代码片段信息"},
          {"team documents need no item", TeamDocs(false), "#teamDocs\n召回的企业知识库信息"},
          {"selected code: no line break", RenderDetail("selectedCode", {RenderItem("a.go", "x")}), "#selectedCode:a.go"},
          {"folder: the generic rule with content", RenderDetail("folder", {RenderItem("src", "listing")}), "# folder:src\nlisting"},
          {"no items: unchanged", RenderDetail("file", {}), "before"},
      },
      [](ContextDetail& d) { d.renderTitleOnly(); });
}

TEST(ContextRender, QueryMarksBecomeContextMarks) {
  std::vector<ContextDetailPtr> details = {
      RenderDetail("file", {RenderItem("/w/src/app.js", "", {}, "i1"), RenderItem("", "", {}, "i2")}, "d1"),
      RenderDetail("codebase", {}, "d2"),
      RenderDetail("file", {RenderItem("a.go", "", {}, "other")}, "dup"),
      nullptr,
      RenderDetail("folder", {nullptr, RenderItem("src", "", {}, "k")}, "dup"),
  };
  struct Case {
    std::string query;
    std::string want;
  } cases[] = {
      {"look at {{useContext:d1:i1}} now", "look at  #file:/w/src/app.js  now"},
      {"{{useContext:d2}}", " #codebase "},
      {"{{useContext:d1:i2}}", " #file "},
      {"{{useContext:dup:k}}", " #folder:src "},
      {"{{useContext:nope:i1}}", "nope:i1"},
      {"{{useContext:d1:missing}}", "d1:missing"},
      {"{{useContext:}}", ""},
      {"a {{plain}} b {{用户}}", "a plain b 用户"},
      {"a {{multi\nline}} b", "a {{multi\nline}} b"},
      {"{{x}}{{useContext:d2}}!", "x #codebase !"},
      {"{{}} {{ }}", "}} {{ "},  // leftmost, then as short as possible
      {"no marks", "no marks"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUserQueryWithContexts(c.query, details), c.want) << c.query;
  EXPECT_EQ(UseContextPattern().pattern(), R"(\{\{(.+?)\}\})");
}

TEST(ContextRender, ExtractFirstColonParts) {
  struct Case {
    std::string text, before, after;
  } cases[] = {
      {"a:b:c", "a", "b:c"}, {"abc", "abc", ""}, {":rest", "", "rest"}, {"d1:", "d1", ""}, {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [before, after] = ExtractFirstColonParts(c.text);
    EXPECT_EQ(before, c.before) << c.text;
    EXPECT_EQ(after, c.after) << c.text;
  }
}

}  // namespace
}  // namespace kemor::prompt
