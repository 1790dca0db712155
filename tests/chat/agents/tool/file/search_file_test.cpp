#include "chat/agents/tool/file/search_file.h"

#include <fmt/format.h>

#include "chat/agents/tool/file/tool_fixture.h"
#include "core/telemetry/reporter_fixture.h"
#include "util/fake_flags.h"

namespace kemor::chat::agents::tool::file {
namespace {

using testing::Call;
using testing::CodeOf;
using testing::Workspace;
using Json = nlohmann::json;

class SearchFileTest : public core::telemetry::ReporterTest {
 protected:
  std::shared_ptr<kit::InvokableTool> Tool(int max = 25) {
    auto t = NewSearchFileToolV2({ws_.Root(), max, "", 0});
    EXPECT_TRUE(t.has_value());
    return *t;
  }
  std::string Text(const Json& args, int max = 25) {
    auto r = Call(*Tool(max), ws_.Ctx(), args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.Err->String());
    return r.ok() ? r.Output->Content : "";
  }
  Workspace ws_;
};

TEST_F(SearchFileTest, PatternsFoldersAndHiddenEntries) {
  ws_.Write("pkg/a.go", std::string("package a\n").append(11, '\n'));  // 12 lines
  ws_.Write("b.go", "x");
  ws_.Write("pkg/sub/c.go", "");
  ws_.Write(".hidden/d.go", "1");
  ws_.Write(".e.go", "1");
  ws_.Write("gen/f.go", "1");
  ws_.Write(".kemorignore", "gen/\n");
  ws_.Write(".github/w.yml", "1");
  const std::string root = ws_.Root();
  struct Case {
    const char* name;
    Json args;
    std::string want;
  } cases[] = {
      {"*.go at any depth, hidden and ignored left out", {{"query", "*.go"}},
       "Found 3 files matching your query in '" + root + "':\n- b.go (1 lines)\n- pkg/a.go (12 lines)\n- pkg/sub/c.go\n"},
      {"relative folder", {{"query", "*.go"}, {"path", "pkg"}},
       "Found 2 files matching your query in '" + root + "/pkg':\n- a.go (12 lines)\n- sub/c.go\n"},
      {"absolute file: its folder", {{"query", "*.go"}, {"path", root + "/pkg/sub/c.go"}},
       "Found 1 files matching your query in '" + root + "/pkg/sub':\n- c.go\n"},
      {"relative folder outside: the root", {{"query", "c.go"}, {"path", "../other"}},
       "Found 1 files matching your query in '" + root + "':\n- pkg/sub/c.go\n"},
      {"absolute missing: the root", {{"query", "b.go"}, {"path", "/no/such/dir"}},
       "Found 1 files matching your query in '" + root + "':\n- b.go (1 lines)\n"},
      {"relative missing folder: nothing", {{"query", "*.go"}, {"path", "nope"}},
       "Found 0 files matching your query in '" + root + "/nope':\n"},
      {"hidden search folder finds nothing", {{"query", "*"}, {"path", ".github"}},
       "Found 0 files matching your query in '" + root + "/.github':\n"},
      {"braces and classes", {{"query", "**/[ab].{go,rs}"}},
       "Found 2 files matching your query in '" + root + "':\n- b.go (1 lines)\n- pkg/a.go (12 lines)\n"},
      {"malformed pattern matches nothing", {{"query", "[a.go"}}, "Found 0 files matching your query in '" + root + "':\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(c.args), c.want);
  }
}

TEST_F(SearchFileTest, OutsideTheWorkspaceNothingIsLeftOut) {
  Workspace other;
  other.Write(".git/config", "x");
  other.Write(".hidden/k.txt", "x");
  EXPECT_EQ(Text({{"query", "**/*"}, {"path", other.Root()}}),
            "Found 2 files matching your query in '" + other.Root() + "':\n- .git/config (1 lines)\n- .hidden/k.txt (1 lines)\n");
}

TEST_F(SearchFileTest, BudgetCutsTheListAndNamesTheRest) {
  ::kemor::util::testing::FakeFlags flags;
  flags.stored["client.codebase.searchfile.showlinecount"] = "false";
  for (int i = 0; i < 300; ++i) ws_.Write(fmt::format("src/module_{:03}/file_{:03}.go", i, i), "");
  auto r = Call(*Tool(2000), ws_.Ctx(), {{"query", "*.go"}});
  ASSERT_TRUE(r.ok());
  auto resp = std::any_cast<std::shared_ptr<SearchFileResponse>>(r.Output->RawData);
  EXPECT_EQ(resp->TotalCount, 300);
  EXPECT_TRUE(resp->IsTruncated);
  // every line "- src/module_NNN/file_NNN.go\n" has the same length; the header counts too
  const std::string header = fmt::format("Found 300 files matching your query in '{}':\n", ws_.Root());
  const size_t line = std::string("- src/module_000/file_000.go\n").size();
  const size_t shown = (5000 - header.size()) / line;
  ASSERT_EQ(resp->Files.size(), shown);
  const std::string& text = r.Output->Content;
  EXPECT_TRUE(text.starts_with(fmt::format("Found 300 files matching your query in '{}' (showing first {}):\n", ws_.Root(), shown)));
  EXPECT_TRUE(text.ends_with(fmt::format("... and {} more files... (try narrowing your search pattern)\n", 300 - shown)));
}

TEST_F(SearchFileTest, CapStopsTheWalkSilently) {
  for (int i = 0; i < 30; ++i) ws_.Write(fmt::format("f{:02}.txt", i), "");
  auto r = Call(*Tool(25), ws_.Ctx(), {{"query", "*.txt"}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.Output->Content.starts_with("Found 25 files matching your query in '"));
  EXPECT_EQ(r.Output->Content.find("more files"), std::string::npos);
}

TEST_F(SearchFileTest, EmptyQueryIsRefusedAndEveryCallIsReported) {
  auto [code, message] = CodeOf(Call(*Tool(), ws_.Ctx(), {{"query", ""}}));
  EXPECT_EQ(code, 40400);
  EXPECT_EQ(message, "query cannot be empty");
  ws_.Write("a.md", "");
  ASSERT_TRUE(Call(*Tool(), ws_.Ctx(), {{"query", "a.md"}}).ok());
  auto events = Events(2);
  ASSERT_EQ(events.size(), 2u);
  const auto& failed = events[0]["event_data"];
  EXPECT_EQ(events[0]["event_type"], "chat-search-file-execute-result");
  EXPECT_EQ(failed["is_success"], "false");
  EXPECT_NE(failed["error_msg"].get<std::string>().find("query cannot be empty"), std::string::npos);
  EXPECT_EQ(failed["result_count"], "0");
  const auto& ok = events[1]["event_data"];
  EXPECT_EQ(ok["is_success"], "true");
  EXPECT_EQ(ok["result_count"], "1");
  EXPECT_EQ(ok["workspace_path"], ws_.Root());
  EXPECT_EQ(Json::parse(ok["request_params"].get<std::string>()), (Json{{"path", ""}, {"query", "a.md"}}));
  EXPECT_FALSE(ok.contains("error_msg"));
}

TEST_F(SearchFileTest, IndexWalkMatchesNameOrRelativePath) {
  ws_.Write("server.go", "");
  ws_.Write("cmd/server.go", "");
  ws_.Write("src/x.go", "");
  ws_.Write("src/deep/y.go", "");
  ws_.Write("node_modules/server.go", "");
  ws_.Write("build/server.go", "");
  ws_.Write(".gitignore", "build/\n");
  struct Case {
    const char* pattern;
    std::vector<std::string> want;
  } cases[] = {
      {"server.go", {ws_.Path("cmd/server.go"), ws_.Path("server.go")}},
      {"src/*.go", {ws_.Path("src/x.go")}},
      {"*.md", {}},
  };
  for (const auto& c : cases) {
    auto r = SearchFile(ws_.Ctx(), c.pattern, ws_.Root(), 5, 0);
    ASSERT_TRUE(r.has_value()) << r.error().String();
    std::vector<std::string> got;
    for (const auto& f : *r) got.push_back(f.Path);
    EXPECT_EQ(got, c.want) << c.pattern;
  }
  auto capped = SearchFile(ws_.Ctx(), "*.go", ws_.Root(), 2, 0);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->size(), 2u);
  auto [cancelCtx, cancel] = base::WithCancel(ws_.Ctx());
  cancel();
  auto cancelled = SearchFile(cancelCtx, "*.go", ws_.Root(), 5, 0);
  ASSERT_FALSE(cancelled.has_value());
  auto [e, ok] = core::errors::IsUnifiedError(cancelled.error());
  ASSERT_TRUE(ok);
  EXPECT_EQ(e->Code, 40441);
  EXPECT_EQ(e->Message, "user cancelled");
}

TEST_F(SearchFileTest, FirstFormPrintsFullPathsFromTheRoot) {
  ws_.Write("a/x.go", "");
  ws_.Write("b/x.go", "");
  ws_.Write("b/y.txt", "");
  auto t = NewSearchFileTool({ws_.Root(), 0, "", 0});
  ASSERT_TRUE(t.has_value());
  // the path argument has no effect: the walk starts at the workspace root
  auto r = Call(**t, ws_.Ctx(), {{"query", "x.go"}, {"path", "b"}});
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content,
            "Found 2 files matching your query.\n" + ws_.Path("a/x.go") + "\n" + ws_.Path("b/x.go") + "\n");
  r = Call(**t, ws_.Ctx(), {{"query", "*.md"}});
  EXPECT_EQ(r.Output->Content, "Found 0 files matching your query.\n");
  // without a file index the walk cannot run
  EXPECT_FALSE(Call(**t, base::Background(), {{"query", "x.go"}}).ok());
}

}  // namespace
}  // namespace kemor::chat::agents::tool::file
