#include "util/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_util.h"

namespace kemor::util {
namespace {
using kemor::testing::TempDir;
namespace fs = std::filesystem;

TEST(NormalizePath, Table) {
  struct C {
    std::string in, want;
  };
  const std::vector<C> cases = {
      {std::string("C:") + "\t" + "emp" + "\n" + "ew", "C:/temp/new"},
      {"///", ""},
      {"", ""},
      {"/a//b/", "/a/b"},
      {"a\\b", "a/b"},
      {"/../a", "/../a"},
      {"a/./b/../c", "a/c"},
      {"../x", "../x"},
      {std::string("x\r\by\f"), "x/r/by/f"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizePath(c.in), c.want) << c.in;
}

TEST(IsSubPath, LexicalTable) {
  struct C {
    std::string child, parent;
    bool want;
  };
  const std::vector<C> cases = {
      {"/a/b/c", "/a/b", true}, {"/a/b", "/a/b", true},        {"/a/bc", "/a/b", false},
      {"/a/b/c", "/a/b/", true}, {"/a/b/../x", "/a/b", false}, {"/a/b/./c/", "/a/b", true},
      {"/A/b/c", "/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSubPath(c.child, c.parent), c.want) << c.child << " in " << c.parent;
}

TEST(IsSubPath, ResolvesLinksOfBothPaths) {
  TempDir t;
  fs::create_directories(t.File("proj/src"));
  fs::create_directories(t.File("outside"));
  fs::create_directory_symlink(t.File("outside"), t.File("proj/escape"));
  fs::create_directory_symlink(t.File("proj"), t.File("projlink"));
  // A link inside the project leading out of it is outside.
  EXPECT_FALSE(IsSubPath(t.File("proj/escape/secret.txt"), t.File("proj")));
  // The parent given through a link still contains its real children.
  EXPECT_TRUE(IsSubPath(t.File("proj/src/a.go"), t.File("projlink")));
  EXPECT_TRUE(IsSubPath(t.File("projlink/src/new_file.go"), t.File("proj")));
}

TEST(CheckPath, DefaultAndConfiguredLists) {
  auto c = NewPathBlacklistChecker();
  EXPECT_TRUE(c.IsPathBlacklisted("darwin", "/Users/ann/Library/Caches"));
  EXPECT_TRUE(c.IsPathBlacklisted("darwin", "/System/x"));
  EXPECT_FALSE(c.IsPathBlacklisted("darwin", "/Users/ann/projects/x"));
  EXPECT_TRUE(c.IsPathBlacklisted("darwin", "/Users/ann/Library"));
  EXPECT_FALSE(c.IsPathBlacklisted("darwin", "/Users/ann"));
  EXPECT_TRUE(c.IsPathBlacklisted("linux", "/etcetera"));
  EXPECT_TRUE(c.IsPathBlacklisted("linux", "/home/bob/.ssh/id_rsa"));
  EXPECT_FALSE(c.IsPathBlacklisted("linux", "/home/bob/code/x"));
  EXPECT_TRUE(c.IsPathBlacklisted("windows", "C:/Windows/System32"));
  EXPECT_FALSE(c.IsPathBlacklisted("plan9", "/etc/x"));

  auto only = NewPathBlacklistCheckerFromString("linux: /etc/**");
  EXPECT_FALSE(only.IsPathBlacklisted("darwin", "/System/x"));
  auto dar = NewPathBlacklistCheckerFromString(" darwin: /opt/*/secret/** ; bogus ; x: ; win:C:\\a ,, ; mac: /q");
  EXPECT_TRUE(dar.IsPathBlacklisted("darwin", "/opt/x/secret/a"));
  EXPECT_FALSE(dar.IsPathBlacklisted("darwin", "/opt/secret"));
  EXPECT_TRUE(dar.IsPathBlacklisted("darwin", "/q"));
  EXPECT_EQ(dar.windowsBlacklist, std::vector<std::string>{"C:\\a"});
  auto star = NewPathBlacklistCheckerFromString("linux: /Users/*/x, /data/*");
  EXPECT_FALSE(star.IsPathBlacklisted("linux", "/Users/a/b/x"));
  EXPECT_TRUE(star.IsPathBlacklisted("linux", "/Users/a/x"));
  EXPECT_TRUE(star.IsPathBlacklisted("linux", "/data/a/b"));
  EXPECT_FALSE(star.IsPathBlacklisted("linux", "/data/"));
}

TEST(CheckPath, LinkIntoBlockedFolderIsBlocked) {
  TempDir t;
  fs::create_directory_symlink("/etc", t.File("cfg"));
  EXPECT_FALSE(CheckPath(t.File("plain.txt"), ""));
  EXPECT_TRUE(CheckPath(t.File("cfg/hosts"), ""));
  EXPECT_TRUE(CheckPath("/etc/hosts", ""));
  EXPECT_FALSE(CheckPath("/etc/hosts", "darwin: /System/**"));
}

TEST(IsIllegalWorkspace, Table) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  std::string h = home;
  std::string upper = h;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct C {
    std::string path;
    bool illegal;
  };
  const std::vector<C> cases = {
      {"", true},         {" ", true},       {".", true},      {"./", true},        {"/", true},
      {"..\\", true},     {h, true},         {upper, true},    {h + "/", true},     {h + "/proj", false},
      {h + "/Desktop", false}, {"/Users/Shared", true}, {"/home/shared", true},
      {"/Users/Guest", true},  {"/home/guest", true},   {"/home/Deleted Users", true}, {"/home/.localized", true},
      {"/home/shared/proj", false}, {"/Volumes/x/Desktop", true},
      {"/Volumes/x/Desktop/proj", false}, {"/srv/code", false}, {"a/..", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIllegalWorkspace(c.path), c.illegal) << "'" << c.path << "'";
  TempDir t;
  t.Write("file.txt", "x");
  EXPECT_FALSE(IsIllegalExistingWorkspace(t.Path().string()));
  EXPECT_TRUE(IsIllegalExistingWorkspace(t.File("file.txt")));
  EXPECT_TRUE(IsIllegalExistingWorkspace(t.File("missing")));
}

TEST(KemorIgnore, MatchPath) {
  TempDir t;
  EXPECT_FALSE(NewKemorIgnore(t.Path().string()).has_value());
  EXPECT_FALSE(MatchPath(NewKemorIgnore(t.Path().string()), t.File("anything"), false));
  t.Write(".kemorignore", "build/\n*.tmp\n");
  auto r = NewKemorIgnore(t.Path().string());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->MatchPath("build", true));
  EXPECT_FALSE(r->MatchPath("build", false));
  EXPECT_TRUE(r->MatchPath(t.File("src/x.tmp"), false));
  EXPECT_FALSE(r->MatchPath("/elsewhere/x.tmp", false));
  EXPECT_FALSE(r->MatchPath("", false));
  auto c = r->Clone();
  EXPECT_TRUE(c.MatchPath("a.tmp", false));
  EXPECT_FALSE(NewGitRuleIgnore(t.Path().string(), t.File("nope")).has_value());
}

TEST(WalkDirectory, BatchesFiltersAndRecursion) {
  TempDir t;
  for (auto f : {"a", "b", "c", "d", "e"}) t.Write(std::string("flat/") + f, "x");
  auto ctx = base::Background();
  std::vector<size_t> sizes;
  auto m = WalkDirectory(ctx, t.File("flat"),
                         {WithBatchSize(2), WithBatchFileHandle([&](const base::Context&, const std::vector<std::string>& b) {
                            sizes.push_back(b.size());
                          })});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(m->HandledBatchFileCount, 3);

  t.Write("tree/skip/inner.txt", "x");
  t.Write("tree/keep/sub/deep.txt", "x");
  t.Write("tree/top.txt", "x");
  std::vector<std::string> files, dirs;
  auto fh = WithFileHandle([&](const base::Context&, const std::string& p) { files.push_back(p); });
  auto dh = WithDirHandle([&](const base::Context&, const std::string& p) { dirs.push_back(p); });
  auto df = WithDirFilter([&](const base::Context&, const std::string& p) { return p.ends_with("/skip"); });
  m = WalkDirectory(ctx, t.File("tree"), {fh, dh, df, WithRecursive(true)});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(files, (std::vector<std::string>{t.File("tree/keep/sub/deep.txt"), t.File("tree/top.txt")}));
  EXPECT_EQ(dirs, (std::vector<std::string>{t.File("tree"), t.File("tree/keep"), t.File("tree/keep/sub")}));
  EXPECT_EQ(m->FilteredDirCount, 1);

  files.clear();
  dirs.clear();
  m = WalkDirectory(ctx, t.File("tree"), {fh, dh});
  EXPECT_EQ(files, std::vector<std::string>{t.File("tree/top.txt")});
  EXPECT_EQ(m->HandledDirCount, 3);  // root, keep, skip: handled, not entered

  fs::create_directory_symlink(t.File("tree/keep"), t.File("tree/zlink"));
  files.clear();
  m = WalkDirectory(ctx, t.File("tree"), {fh, WithRecursive(true)});
  EXPECT_EQ(files.back(), t.File("tree/zlink"));  // a link is a file entry, not followed

  EXPECT_FALSE(WalkDirectory(ctx, t.File("missing"), {}).has_value());
}

TEST(ProjectNaming, NameAndHash) {
  struct N {
    std::string in, want;
  };
  for (const auto& c : std::vector<N>{{"/a/b/", "b"}, {"a/b", "b"}, {"a/b/", ""}, {"name", "name"}, {"", ""}, {"/", "/"}}) {
    EXPECT_EQ(GetProjectName(c.in), c.want) << c.in;
  }
  for (const auto& c : std::vector<N>{{"", "0"}, {"a", "61"}, {"ab", "c21"}, {"/Users/dev/project", "ac460929"}, {"\xff", "fffd"}}) {
    EXPECT_EQ(CalProjectLocationHash(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace kemor::util
