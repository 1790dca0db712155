#include "indexing/project_ignore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_util.h"

namespace kemor::indexing {
namespace {

class ProjectIgnoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::canonical(dir_.Path()).string();
    dir_.Write(".gitignore", "build/\n*.log\n");
    dir_.Write(".kemorignore", "secret.txt\n");
  }
  kemor::testing::TempDir dir_{"pi"};
  std::string root_;
};

TEST_F(ProjectIgnoreTest, CategoriesSelectWhatIsIgnored) {
  ProjectIgnore ig(root_);
  struct Case {
    std::string path;
    IgnoreFlag flags;
    bool isDir;
    bool want;
  } cases[] = {
      {root_ + "/.git", IgnoreModeBase, true, true},
      {root_ + "/.git", IgnoreOS | IgnoreThirdParty, true, false},
      {root_ + "/node_modules", IgnoreModeBase, true, true},
      {root_ + "/node_modules/x", IgnoreModeBase, true, false},  // judged by its own name
      {root_ + "/node_modules", IgnoreModeBase, false, false},    // a file of that name is kept
      {root_ + "/src/.DS_Store", IgnoreOS, false, true},
      {root_ + "/build", IgnoreModeBase, true, false},
      {root_ + "/build", IgnoreModeAll, true, true},
      {root_ + "/a.log", IgnoreGitBasedIgnore, false, true},
      {root_ + "/secret.txt", IgnoreGitBasedIgnore, false, true},
      {root_ + "/src/main.c", IgnoreModeAll, false, false},
      {root_ + "/src/main.c", 0, false, false},
      {root_ + "/.git", 0, true, false},  // no categories: nothing ignored
      {"/elsewhere/a.c", IgnoreModeBase, false, true},
      {root_ + "x/a.c", IgnoreModeBase, false, true},  // a sibling sharing a prefix is outside
      {root_, IgnoreModeAll, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ig.IsIgnored(c.path, *NewIgnoreRule(c.flags, c.isDir)), c.want) << c.path << " flags " << c.flags;
  }
  EXPECT_EQ(NewBaseIgnoreRule(true)->GetFlags(), 19u);
  EXPECT_TRUE(NewBaseIgnoreRule(true)->IsDirectory());
}

TEST_F(ProjectIgnoreTest, WalkIsLexicalAndSkipsIgnoredEntries) {
  for (const char* f : {"b.c", "a.c", "src/z.c", "src/m/y.c", "src/m/y2.c", "build/out.o", "node_modules/p/i.js", "x.log",
                        "A.c"}) {
    dir_.Write(f, "");
  }
  ProjectIgnore ig(root_);
  std::vector<std::string> seen;
  auto r = WalkDirectory(base::Background(), &ig, root_, [&](const std::string& p) -> std::optional<base::Error> {
    seen.push_back(p.substr(root_.size() + 1));
    return std::nullopt;
  });
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{".gitignore", ".kemorignore", "A.c", "a.c", "b.c", "src/m/y.c", "src/m/y2.c",
                                            "src/z.c"}));
  EXPECT_EQ(r.IgnoredCount, 3);  // build, node_modules, x.log

  // skip-folder skips the rest of that folder; skip-all ends without an error; another error ends the walk
  seen.clear();
  r = WalkDirectory(base::Background(), &ig, root_, [&](const std::string& p) -> std::optional<base::Error> {
    seen.push_back(p.substr(root_.size() + 1));
    if (p.ends_with("/src/m/y.c")) return ErrSkipDir;
    return std::nullopt;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{".gitignore", ".kemorignore", "A.c", "a.c", "b.c", "src/m/y.c", "src/z.c"}));
  // given for a file of the walked folder itself, the rest of that folder (sub-folders too) is skipped
  seen.clear();
  r = WalkDirectory(base::Background(), &ig, root_, [&](const std::string& p) -> std::optional<base::Error> {
    seen.push_back(p.substr(root_.size() + 1));
    return p.ends_with("/A.c") ? std::optional<base::Error>(ErrSkipDir) : std::nullopt;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{".gitignore", ".kemorignore", "A.c"}));
  seen.clear();
  r = WalkDirectory(base::Background(), &ig, root_, [&](const std::string& p) -> std::optional<base::Error> {
    seen.push_back(p);
    return seen.size() == 2 ? std::optional<base::Error>(ErrSkipAll) : std::nullopt;
  });
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(seen.size(), 2u);
  r = WalkDirectory(base::Background(), &ig, root_, [&](const std::string&) -> std::optional<base::Error> {
    return base::Error("boom");
  });
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->String(), "boom");
}

}  // namespace
}  // namespace kemor::indexing
