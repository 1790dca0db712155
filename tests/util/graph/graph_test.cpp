#include "util/graph/graph.h"

#include <gtest/gtest.h>

#include "../fake_flags.h"
#include "support/test_util.h"
#include "../test_helpers.h"

namespace kemor::util::graph {
namespace {

using util::testing::FakeFlags;
using kemor::testing::TempDir;

class GraphFlags : public ::testing::Test {
 protected:
  void SetUp() override { flags_.stored = {{"client.unrelated", "1"}}; }
  void Set(std::map<std::string, std::string> m) { flags_.stored = std::move(m); }
  void SetEnv(std::map<std::string, std::string> m) { flags_.env = std::move(m); }

 private:
  FakeFlags flags_;
};

TEST_F(GraphFlags, DefaultsAndJudges) {
  struct Case {
    const char* path;
    bool node;
    bool graph;
  } cases[] = {
      {"/w/A.JAVA", true, true},  {"/w/query.sql", false, false}, {"/w/Makefile", false, false},
      {"/w/a.vue", true, true},   {"/w/x.d/Makefile", false, false}, {"/w/m.cs", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeCanUseIdeNode(c.path), c.node) << c.path;
    EXPECT_EQ(JudgeCanUseIdeGraph(c.path), c.graph) << c.path;
  }
  EXPECT_TRUE(GetAcceptParseNodeLanguageExt().count(".sql"));
  EXPECT_FALSE(GetAcceptSearchNodeLanguageExt().count(".sql"));
  EXPECT_FALSE(GetAcceptSearchRelationLanguageExt().count(".cs"));
  EXPECT_EQ(GetIgnoreGraphParseError(), (std::set<std::string>{"operation limit was hit"}));

  Set({{"client.codebase.graph.search.by.ide.switch", "false"}});
  for (const auto& c : cases) {
    EXPECT_FALSE(JudgeCanUseIdeNode(c.path)) << c.path;
    EXPECT_FALSE(JudgeCanUseIdeGraph(c.path)) << c.path;
  }
}

TEST_F(GraphFlags, ConfiguredListsAndEnvironment) {
  Set({{"client.codebase.graph.support.parse.node.language.list", ".go,.sql"},
       {"client.codebase.graph.ignore.parse.error.list", "a|--|b c"},
       {"client.codebase.graph.support.ide.search.node.language.list", ""}});
  EXPECT_EQ(GetAcceptParseNodeLanguageExt(), (std::set<std::string>{".go", ".sql"}));
  EXPECT_EQ(GetAcceptSearchNodeLanguageExt(), (std::set<std::string>{".go", ".sql"}));
  EXPECT_EQ(GetIgnoreGraphParseError(), (std::set<std::string>{"a", "b c"}));
  // An empty list holds the empty extension: files without one match.
  EXPECT_TRUE(JudgeCanUseIdeNode("/w/Makefile"));
  EXPECT_FALSE(JudgeCanUseIdeNode("/w/a.go"));
  SetEnv({{"client.codebase.graph.search.by.ide.switch", "false"}});
  EXPECT_FALSE(JudgeCanUseIdeNode("/w/Makefile"));
}

TEST(GoModule, FindsModuleFiles) {
  TempDir t;
  t.Write("w/go.mod", "module example.com/w\n\ngo 1.21\n");
  std::string file = t.Write("w/pkg/x.go", "package pkg\n");
  EXPECT_EQ(FindGoModPathWithWorkspace(file, t.File("w")).value(), t.File("w/go.mod"));
  auto mod = GetModulePathForFileWithWorkspace(file, t.File("w"));
  ASSERT_TRUE(mod.has_value()) << mod.error().String();
  EXPECT_EQ(mod->first, "example.com/w");
  EXPECT_EQ(mod->second, t.File("w/go.mod"));

  // Above the workspace: not searched, unless no workspace is given.
  t.Write("go.mod", "module outer\n");
  std::string lone = t.Write("v/a/y.go", "");
  auto r = FindGoModPathWithWorkspace(lone, t.File("v"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().String(), "go.mod file not found within workspace");
  EXPECT_EQ(FindGoModPathWithWorkspace(lone, "").value(), t.File("go.mod"));
  EXPECT_FALSE(FindGoModPathWithWorkspace(t.File("missing.go"), "").has_value());
}

TEST(GoModule, ModuleStatementErrorsAndVendor) {
  TempDir t;
  struct Case {
    const char* gomod;
    const char* err;  // "" when the module path is "m"
  } cases[] = {
      {"module m\n", ""},
      {"// c\nmodule \"m\" // trailing\nrequire (\n  a v1\n)\n", ""},
      {"go 1.21\n", "failed to parse go.mod file: module statement is missing or invalid"},
      {"module \"\"\n", "failed to parse go.mod file: module path is empty"},
      {"bogus x\nmodule m\n", "go.mod:1: unknown directive: bogus"},
      {"module m\nrequire (\n a v1\n", "go.mod:3: unterminated require block"},
  };
  for (const auto& c : cases) {
    t.Write("go.mod", c.gomod);
    std::string f = t.Write("p/x.go", "");
    auto r = GetModulePathForFileWithWorkspace(f, t.Path().string());
    if (*c.err == 0) {
      ASSERT_TRUE(r.has_value()) << c.gomod << r.error().String();
      EXPECT_EQ(r->first, "m");
    } else {
      ASSERT_FALSE(r.has_value()) << c.gomod;
      EXPECT_EQ(r.error().String(), c.err);
    }
  }
  t.Write("go.mod", "module m\n");
  std::string v = t.Write("vendor/acme/a/x.go", "");
  EXPECT_EQ(GetModulePathForVendored(v).value(), "acme/a");
  EXPECT_EQ(GetModulePathForVendored(t.File("p/x.go")).value(), "");
  auto r = GetModulePathForFileWithWorkspace(v, t.Path().string());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first, "acme/a");
  EXPECT_EQ(r->second, t.File("go.mod"));
}

}  // namespace
}  // namespace kemor::util::graph
