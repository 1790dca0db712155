// The kit's grep_code and search_file tools on temporary trees.
#include "agent-graph/tool/file/file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "support/test_util.h"

namespace kemor::agent_graph::tool::file {
namespace {

using kemor::testing::TempDir;

struct Invoked {
  std::string text;
  std::optional<base::Error> err;
  std::any raw;
};

Invoked RunTool(const std::shared_ptr<InvokableTool>& t, const nlohmann::json& args) {
  auto in = std::make_shared<ToolInput>();
  in->Arguments = args.dump();
  auto r = t->Invoke(base::Background(), in);
  Invoked out;
  out.err = r.Err;
  if (r.Output) {
    out.text = r.Output->Content;
    out.raw = r.Output->RawData;
  }
  return out;
}

std::shared_ptr<InvokableTool> Grep(const std::string& ws, int cap = 0) {
  auto cfg = std::make_shared<GrepCodeConfig>();
  cfg->WorkspacePath = ws;
  cfg->MaxResultCount = cap;
  return *NewGrepCodeTool(cfg);
}

std::shared_ptr<InvokableTool> Find(const std::string& ws, int cap = 0) {
  auto cfg = std::make_shared<SearchFileConfig>();
  cfg->WorkspacePath = ws;
  cfg->MaxResultCount = cap;
  return *NewSearchFileTool(cfg);
}

std::vector<std::string> GrepPaths(const Invoked& r) {
  std::vector<std::string> out;
  auto resp = std::any_cast<std::shared_ptr<GrepCodeResponse>>(r.raw);
  for (const auto& l : resp->Lines) out.push_back(l.Path + ":" + std::to_string(l.Line));
  return out;
}

std::vector<std::string> FoundPaths(const Invoked& r) {
  std::vector<std::string> out;
  auto resp = std::any_cast<std::shared_ptr<SearchFileResponse>>(r.raw);
  for (const auto& f : resp->Files) out.push_back(f.Path);
  return out;
}

TEST(GrepCode, FirstLineIsLineZeroAndTextForm) {
  TempDir d;
  d.Write("a.txt", "needle here\r\nother\nneedle again");
  auto r = RunTool(Grep(d.Path().string()), {{"regex", "needle"}, {"explanation", "looking for the needle"}});
  ASSERT_FALSE(r.err) << r.err->String();
  std::string a = d.File("a.txt");
  EXPECT_EQ(r.text, "Found 2 matches.\n" + a + ":L0: needle here\n" + a + ":L2: needle again\n");
  auto resp = std::any_cast<std::shared_ptr<GrepCodeResponse>>(r.raw);
  EXPECT_EQ(resp->Lines[0].FileName, "a.txt");
  EXPECT_EQ(resp->Lines[0].Content, "needle here");  // the CR is dropped
}

TEST(GrepCode, HiddenBinaryAndOverlongFilesAreNeverSearched) {
  TempDir d;
  d.Write(".git/config", "needle");
  d.Write(".hidden.txt", "needle");
  std::string bin = "xx";
  bin.push_back('\0');
  bin += "needle";
  d.Write("bin.dat", bin);
  std::string lateNul(600, 'a');
  lateNul += "\nneedle";
  lateNul.push_back('\0');  // past the first 512 bytes: still text
  d.Write("late.txt", lateNul);
  d.Write("long.txt", "needle first\n" + std::string(64 * 1024, 'x') + "\n");
  d.Write("fits.txt", std::string(64 * 1024 - 1, 'y') + "\nneedle\n");
  d.Write("z/ok.txt", "needle");
  auto r = RunTool(Grep(d.Path().string()), {{"regex", "needle"}});
  ASSERT_FALSE(r.err) << r.err->String();
  std::vector<std::string> want = {d.File("fits.txt") + ":1", d.File("late.txt") + ":1", d.File("z/ok.txt") + ":0"};
  EXPECT_EQ(GrepPaths(r), want);
}

TEST(GrepCode, CapStopsTheWalkAndAddsTheNote) {
  TempDir d;
  d.Write("a.txt", "m1\nm2\nm3\n");
  d.Write("b.txt", "m4\n");
  auto r = RunTool(Grep(d.Path().string(), 2), {{"regex", "m\\d"}});
  ASSERT_FALSE(r.err);
  EXPECT_EQ(GrepPaths(r), (std::vector<std::string>{d.File("a.txt") + ":0", d.File("a.txt") + ":1"}));
  EXPECT_TRUE(r.text.ends_with(
      "\nNote: Results limited to 2 matches. Use more specific patterns or file filters to narrow down the search."))
      << r.text;

  TempDir e;  // exactly the cap in the whole folder: the note too
  e.Write("a.txt", "m1\n");
  e.Write("b.txt", "m2\n");
  r = RunTool(Grep(e.Path().string(), 2), {{"regex", "m"}});
  EXPECT_NE(r.text.find("Results limited to 2 matches"), std::string::npos);
  r = RunTool(Grep(e.Path().string(), 3), {{"regex", "m"}});
  EXPECT_EQ(r.text.find("Results limited"), std::string::npos);
}

TEST(GrepCode, IncludePatternByRelativePathOrName) {
  TempDir d;
  d.Write("main.go", "x");
  d.Write("src/a.go", "x");
  d.Write("src/deep/b.go", "x");
  d.Write("src/c.ts", "x");
  d.Write("other/d.go", "x");
  d.Write("src/bin.go", std::string("x\0", 2));  // binary: never searched, with or without a pattern
  struct Case {
    std::string pattern;
    std::vector<std::string> want;
  } cases[] = {
      {"src/**/*.go", {"src/a.go", "src/deep/b.go"}},
      {"*.go", {"main.go", "other/d.go", "src/a.go", "src/deep/b.go"}},
      {"src/*.{go,ts}", {"src/a.go", "src/c.ts"}},
      {"b.go", {"src/deep/b.go"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto r = RunTool(Grep(d.Path().string()), {{"regex", "x"}, {"include_pattern", c.pattern}});
    ASSERT_FALSE(r.err);
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(d.File(w) + ":0");
    EXPECT_EQ(GrepPaths(r), want);
  }
}

TEST(GrepCode, Errors) {
  TempDir d;
  d.Write("a.txt", "x");
  struct Case {
    std::string ws;
    nlohmann::json args;
    std::string want;
  } cases[] = {
      {d.Path().string(), {{"regex", ""}}, "regex cannot be empty"},
      {d.File("missing"), {{"regex", "x"}}, "path does not exist: " + d.File("missing")},
      {d.Path().string(), {{"regex", "(x"}}, "invalid regex pattern: missing ): (x"},
      {d.Path().string(), {{"regex", "x"}, {"include_pattern", "[a"}},
       "error walking directory: invalid include pattern: syntax error in pattern"},
  };
  for (const auto& c : cases) {
    auto r = RunTool(Grep(c.ws), c.args);
    ASSERT_TRUE(r.err) << c.args.dump();
    EXPECT_EQ(r.err->String(), c.want);
  }
  // A match-free answer, and a hidden workspace folder gives none.
  auto r = RunTool(Grep(d.Path().string()), {{"regex", "nothing"}});
  EXPECT_EQ(r.text, "Found 0 matches.\nNo matches found.");
  d.Write(".ws/a.txt", "x");
  r = RunTool(Grep(d.File(".ws")), {{"regex", "x"}});
  EXPECT_EQ(r.text, "Found 0 matches.\nNo matches found.");
}

TEST(GrepCode, UnreadableFolderIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
  TempDir d;
  d.Write("a/locked/x.txt", "x");
  d.Write("b.txt", "x");
  std::filesystem::permissions(d.File("a/locked"), std::filesystem::perms::none);
  auto r = RunTool(Grep(d.Path().string()), {{"regex", "x"}});
  std::filesystem::permissions(d.File("a/locked"), std::filesystem::perms::owner_all);
  ASSERT_FALSE(r.err) << r.err->String();
  EXPECT_EQ(GrepPaths(r), std::vector<std::string>{d.File("b.txt") + ":0"});
}

TEST(SearchFile, NamesPathsCapAndMalformedQueries) {
  TempDir d;
  d.Write("a.go", "");
  d.Write("cmd/b.go", "");
  d.Write("cmd/c.txt", "");
  d.Write(".git/d.go", "");
  d.Write("pkg/.e.go", "");
  struct Case {
    std::string query;
    int cap;
    std::vector<std::string> want;
  } cases[] = {
      {"*.go", 0, {"a.go", "cmd/b.go"}},
      {"cmd/*.go", 0, {"cmd/b.go"}},
      {"c?d/*", 0, {"cmd/b.go", "cmd/c.txt"}},
      {"**/*.{go,txt}", 2, {"a.go", "cmd/b.go"}},
      {"[a", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = RunTool(Find(d.Path().string(), c.cap), {{"query", c.query}});
    ASSERT_FALSE(r.err);
    std::vector<std::string> want;
    std::string text = "Found " + std::to_string(c.want.size()) + " files matching your query.\n";
    for (const auto& w : c.want) {
      want.push_back(d.File(w));
      text += d.File(w) + "\n";
    }
    EXPECT_EQ(FoundPaths(r), want);
    EXPECT_EQ(r.text, text);
  }
}

TEST(SearchFile, Errors) {
  TempDir d;
  auto r = RunTool(Find(d.Path().string()), {{"query", ""}});
  ASSERT_TRUE(r.err);
  const auto* te = r.err->As<definition::ToolError>();
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->ErrorCode, "INVALID_PARAMETER");
  EXPECT_EQ(te->ErrorMsg, "query cannot be empty");
  r = RunTool(Find(d.File("missing")), {{"query", "*"}});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->String(), "lstat " + d.File("missing") + ": No such file or directory");
}

TEST(FileTools, DescriptionsCarryTheCap) {
  auto info = *Grep("/tmp", 7)->Info(base::Background());
  EXPECT_EQ(info->Description,
            "Search file contents using regular expressions in the workspace. To avoid overwhelming output, the results "
            "are capped at 7 matches.\n");
  EXPECT_EQ(info->Parameters->Required, std::vector<std::string>{"regex"});
  auto sinfo = *Find("/tmp")->Info(base::Background());
  EXPECT_NE(sinfo->Description.find("Limited to 20 results."), std::string::npos);
  EXPECT_EQ(sinfo->Parameters->Properties.at("explanation").Description, kDefaultExplanationDesc);
}

}  // namespace
}  // namespace kemor::agent_graph::tool::file
