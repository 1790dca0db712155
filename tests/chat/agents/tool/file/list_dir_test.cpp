#include "chat/agents/tool/file/list_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "chat/agents/tool/file/tool_fixture.h"

namespace kemor::chat::agents::tool::file {
namespace {

using testing::Call;
using testing::CodeOf;
using testing::Workspace;
using ListJson = nlohmann::ordered_json;

class ListDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_.Mkdir(".git/objects");
    ws_.Write(".git/HEAD", "ref");
    ws_.Write("node_modules/x/index.js", "1");
    ws_.Write("app.c", std::string(2150, 'a'));
    ws_.Write("src/a.c", "");
    ws_.Write("src/b.c", std::string(1024, 'b'));
    ws_.Mkdir("src/sub");
    ws_.Write("lib/one.h", "1");
    ws_.Write(".DS_Store", "");
    auto t = NewListDirTool({ws_.Root(), {}});
    ASSERT_TRUE(t.has_value());
    tool_ = *t;
  }
  Workspace ws_;
  std::shared_ptr<kit::InvokableTool> tool_;
};

TEST_F(ListDirTest, ListsOneLevelHidingWhatTheBaseRulesHide) {
  const std::string root = ws_.Root();
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  } cases[] = {
      {"dot", ".", "Contents of directory " + root + ":\n[file] app.c (2.1KB)\n[dir] lib/ (1 items)\n[dir] src/ (3 items)\n"},
      {"empty path", "", "Contents of directory " + root + ":\n[file] app.c (2.1KB)\n[dir] lib/ (1 items)\n[dir] src/ (3 items)\n"},
      {"sub folder: sizes and counts", "src",
       "Contents of directory " + root + "/src:\n[file] a.c (0.0KB)\n[file] b.c (1.0KB)\n[dir] sub/ (0 items)\n"},
      {"dot-dot that stays inside", "src/../lib", "Contents of directory " + root + "/lib:\n[file] one.h (0.0KB)\n"},
      {"absolute inside", root + "/lib", "Contents of directory " + root + "/lib:\n[file] one.h (0.0KB)\n"},
      // a dependency folder named by its path is listed, empty: every path through it is ignored
      {"ignored folder itself", "node_modules", "Contents of directory " + root + "/node_modules:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Call(*tool_, ws_.Ctx(), {{"path", c.path}});
    ASSERT_TRUE(r.ok()) << r.Err->String();
    EXPECT_EQ(r.Output->Content, c.want);
  }
  auto r = Call(*tool_, ws_.Ctx(), {{"path", "."}});
  auto raw = std::any_cast<std::shared_ptr<ListDirResponse>>(r.Output->RawData);
  EXPECT_EQ(ListJson(*raw)["files"][0], ListJson::parse(R"({"fileName":"app.c","path":")" + root +
                                                R"(/app.c","size":2150,"isDirectory":false})"));
  EXPECT_EQ(ListJson(*raw)["files"][2]["fileCount"], 3);
}

TEST_F(ListDirTest, FailuresAreUnifiedErrors) {
  struct Case {
    const char* name;
    std::string path;
    int64_t code;
    std::string message;  // prefix
  } cases[] = {
      {"climbs out", "../x", 31404, "access denied: path is outside of workspace"},
      {"climbs out further down", "src/../../x", 31404, "access denied: path is outside of workspace"},
      {"a file", "app.c", 31404, "failed to read directory: open " + ws_.Path("app.c") + ": Not a directory"},
      {"missing", "nope", 31404, "failed to read directory: open " + ws_.Path("nope") + ": No such file or directory"},
      {"tilde elsewhere is relative", "~/other", 31404, "failed to read directory: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [code, message] = CodeOf(Call(*tool_, ws_.Ctx(), {{"path", c.path}}));
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(message.starts_with(c.message)) << message;
  }
}

TEST_F(ListDirTest, UnreadableFolderIsAPermissionError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  ws_.Mkdir("locked");
  ::chmod(ws_.Path("locked").c_str(), 0);
  auto [code, message] = CodeOf(Call(*tool_, ws_.Ctx(), {{"path", "locked"}}));
  ::chmod(ws_.Path("locked").c_str(), 0755);
  EXPECT_EQ(code, 31403);
  EXPECT_EQ(message, "permission denied to read directory: " + ws_.Path("locked"));
}

TEST_F(ListDirTest, RulesApplyOnlyInsideTheWorkspaceWithAnIndex) {
  Workspace other;
  other.Mkdir(".git");
  other.Write("node_modules/a.js", "");
  other.Write("x.txt", "");
  // outside the workspace nothing is hidden
  auto r = Call(*tool_, ws_.Ctx(), {{"path", other.Root()}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.Output->Content, "Contents of directory " + other.Root() +
                                   ":\n[dir] .git/ (0 items)\n[dir] node_modules/ (1 items)\n[file] x.txt (0.0KB)\n");
  // without a file index nothing is hidden inside either
  r = Call(*tool_, base::Background(), {{"path", "."}});
  ASSERT_TRUE(r.ok());
  for (const char* name : {".git/", "node_modules/", ".DS_Store"}) {
    EXPECT_NE(r.Output->Content.find(name), std::string::npos) << name;
  }
  // the user's ignore file hides nothing here
  ws_.Write(".gitignore", "lib/\n");
  r = Call(*tool_, ws_.Ctx(), {{"path", "."}});
  EXPECT_NE(r.Output->Content.find("[dir] lib/"), std::string::npos);
}

TEST_F(ListDirTest, IgnoreListAndLinks) {
  std::filesystem::create_directory_symlink(ws_.Path("src"), ws_.Path("lib/to_src"));
  std::filesystem::create_symlink(ws_.Path("gone"), ws_.Path("lib/broken"));
  ws_.Write("lib/ONE.h", "");
  auto t = NewListDirTool({ws_.Root(), {"one.h"}});
  ASSERT_TRUE(t.has_value());
  auto r = Call(**t, ws_.Ctx(), {{"path", "lib"}});
  ASSERT_TRUE(r.ok());
  // exact names only; a link to a folder counts its target; a broken link is left out
  EXPECT_EQ(r.Output->Content, "Contents of directory " + ws_.Path("lib") + ":\n[file] ONE.h (0.0KB)\n[dir] to_src/ (3 items)\n");
}

TEST(ListDirHome, TildeReachesOnlyTheProductFolder) {
  struct Case {
    const char* path;
    bool under;
    const char* expanded;
  } cases[] = {
      {"~/.kemor/rules", true, "/home/u/.kemor/rules"},
      {"~/.kemor", true, "/home/u/.kemor"},
      {"/home/u/.kemor/x/../y", true, "/home/u/.kemor/y"},
      {"/home/u/.kemorx", false, ""},
      {"~/other", false, ""},
      {"~", false, ""},
      {"~x/.kemor", false, ""},
      {".kemor", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto [under, expanded] = isUnderKemorDirWithHomeDir(c.path, "/home/u");
    EXPECT_EQ(under, c.under) << c.path;
    EXPECT_EQ(expanded, c.expanded) << c.path;
  }
  EXPECT_TRUE(isSubPathSafe("/a/b/c", "/a/b"));
  EXPECT_TRUE(isSubPathSafe("/a/b/", "/a/b"));
  EXPECT_FALSE(isSubPathSafe("/a/bc", "/a/b"));
}

TEST(ListDirHome, ProductFolderIsListedWithoutRules) {
  Workspace home;
  home.Write(".kemor/rules/r.md", "x");
  home.Mkdir(".kemor/rules/.git");
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", home.Root().c_str(), 1);
  Workspace ws;
  auto r = ListDir(ws.Ctx(), ws.Root(), "~/.kemor/rules");
  if (old) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  EXPECT_EQ(r->Dir, home.Path(".kemor/rules"));
  ASSERT_EQ(r->Files.size(), 2u);
  EXPECT_EQ(r->Files[0].FileName, ".git");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::file
