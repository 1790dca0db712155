#include "indexing/project_ignore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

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
  auto shared = NewProjectIgnore(root_);
  const ProjectIgnore& ig = *shared;
  struct Case {
    std::string path;
    IgnoreFlag flags;
    bool isDir;
    bool want;
  } cases[] = {
      {root_ + "/.git", IgnoreModeBase, true, true},
      {root_ + "/.git", IgnoreOS | IgnoreThirdParty, true, false},
      {root_ + "/node_modules", IgnoreModeBase, true, true},
      {root_ + "/node_modules/x", IgnoreModeBase, true, true},  // inside a dependency folder
      {root_ + "/node_modules", IgnoreModeBase, false, true},     // every component counts, the name too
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
  auto shared = NewProjectIgnore(root_);
  const ProjectIgnore& ig = *shared;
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

// The sixteen categories, each through the set that holds it, with a file big enough not to be small.
TEST_F(ProjectIgnoreTest, SixteenCategories) {
  const std::string text(40, 'x');
  for (const char* f : {"README", "Makefile", "Dockerfile", "LICENSE", ".bashrc", "notes", "src/main.go", "app.settings",
                        "feed.atom", "x.venv/a.py", "build/x.java", "src/build/x.java", "out", ".env", "config/.env.local",
                        "keys/server.pem", ".ssh/id_ed25519", "photo.png", "archive.tar.gz", "bundle.tar.br", "doc.pdf",
                        "run.log", "notes.hg", "report.coverage", ".DS_Store", "Thumbs.db", "src/x.go", "tiny.txt"}) {
    dir_.Write(f, std::string(f) == "tiny.txt" ? "0123456789" : text);
  }
  dir_.Write("bin.dat", std::string("ab\0cdefghijklmnopqrstuvwxyz", 27));
  dir_.Write("big.txt", std::string(1048576, 'a'));
  std::filesystem::create_directories(dir_.Path() / "sub/.env");
  std::filesystem::create_directories(dir_.Path() / "photo2.png");
  std::filesystem::create_directories(dir_.Path() / "repo.git");
  std::filesystem::create_directories(dir_.Path() / ".Git");
  auto ig = NewProjectIgnore(root_);
  struct Case {
    std::string rel;
    IgnoreFlag flags;
    bool isDir;
    bool want;
  } cases[] = {
      {"README", IgnoreModeIndex, false, false},
      {"Makefile", IgnoreModeIndex, false, false},
      {"Dockerfile", IgnoreModeIndex, false, false},
      {"LICENSE", IgnoreModeIndex, false, true},
      {"LICENSE", IgnoreSpecificFile, false, true},
      {"LICENSE", IgnoreNoExtension, false, true},
      {".bashrc", IgnoreModeIndex, false, false},  // its extension is the whole name
      {"notes", IgnoreNoExtension, false, true},
      {"src/main.go", IgnoreModeIndex, false, false},
      {"app.settings", IgnoreModeIndex, false, true},
      {"app.settings", IgnoreModeBase, false, false},
      {"feed.atom", IgnoreIDE, false, true},
      {"x.venv", IgnoreModeBase, true, true},
      {"x.venv/a.py", IgnoreThirdParty, false, true},
      {"report.coverage", IgnoreModeBase, false, true},
      {"notes.hg", IgnoreModeBase, false, true},
      {"repo.git", IgnoreModeBase, true, true},
      {".Git", IgnoreVCS, true, false},  // folder names compare exactly
      {".DS_Store", IgnoreModeBase, false, true},
      {"Thumbs.db", IgnoreOS, false, true},
      {"build/x.java", IgnoreBuildOutput, false, true},
      {"src/build/x.java", IgnoreBuildOutput, false, false},
      {"out", IgnoreBuildOutput, false, true},
      {".env", IgnoreSecret, false, true},
      {"sub/.env", IgnoreModeIndex, true, false},  // a folder named .env is not a secret
      {"config/.env.local", IgnoreSecret, false, true},
      {"keys/server.pem", IgnoreSecret, false, true},
      {".ssh/id_ed25519", IgnoreSecret, false, true},
      {"photo.png", IgnoreMedia, false, true},
      {"photo2.png", IgnoreModeIndex, true, false},  // file-only bits never apply to folders
      {"archive.tar.gz", IgnoreArchive, false, true},
      {"bundle.tar.br", IgnoreArchive, false, false},
      {"doc.pdf", IgnoreDocument, false, true},
      {"run.log", IgnoreLogTemp, false, true},
      {"bin.dat", IgnoreBinary, false, true},
      {"bin.dat", IgnoreModeIndex & ~IgnoreBinary, false, false},
      {"big.txt", IgnoreLargeFile, false, true},
      {"tiny.txt", IgnoreSmallFile, false, true},
      {"src/x.go", IgnoreSmallFile | IgnoreLargeFile | IgnoreBinary, false, false},
      {"src/x.go", 0, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ig->IsIgnored(root_ + "/" + c.rel, nullptr, NewIgnoreRule(c.flags, c.isDir).get()), c.want)
        << c.rel << " " << IgnoreFlagString(c.flags);
  }
  // no rule ignores everything inside; outside only names holding "sql" are kept; inside is component-wise
  EXPECT_TRUE(ig->IsIgnored(root_ + "/src/x.go", nullptr, nullptr));
  EXPECT_FALSE(ig->IsIgnored("/tmp/schema.sql", nullptr, nullptr));
  EXPECT_TRUE(ig->IsIgnored("/tmp/notes.txt", nullptr, NewIgnoreRule(0, false).get()));
  ProjectIgnore app("/w/app");
  EXPECT_TRUE(app.IsIgnored("/w/app2/x.go", nullptr, NewIgnoreRule(0, false).get()));
  EXPECT_FALSE(app.IsIgnored("/w/app/x.go", nullptr, NewIgnoreRule(0, false).get()));
  EXPECT_EQ(GetRelativePath("/w/app", "/w/app/src/x.go"), "src/x.go");
}

TEST(IgnoreFlagText, NamesTheSetBits) {
  EXPECT_EQ(IgnoreFlagString(0), "None");
  EXPECT_EQ(IgnoreFlagString(IgnoreModeBase), "OS|VCS|ThirdParty");
  EXPECT_EQ(IgnoreFlagString(0x10000), "");
  EXPECT_EQ(IgnoreFlagString(IgnoreSpecificFile | IgnoreOS), "OS|SpecificFile");
  EXPECT_EQ(NewIndexIgnoreRule(false)->GetFlags(), 0xFFFFu);
}

// Each ignore file decides on its own; files are re-read when they change and dropped when they go.
TEST_F(ProjectIgnoreTest, IgnoreFilesDecideAloneAndAreReloaded) {
  dir_.Write(".gitignore", "*.log\n");
  dir_.Write(".aiignore", "!keep.log\n");
  dir_.Write("keep.log", "kept? no: another file ignores it");
  auto ig = NewProjectIgnore(root_);
  auto rule = NewIgnoreRule(IgnoreGitBasedIgnore, false);
  EXPECT_TRUE(ig->IsIgnored(root_ + "/keep.log", nullptr, rule.get()));
  EXPECT_EQ(ig->LoadedIgnoreFiles(), (std::vector<std::string>{".aiignore", ".gitignore", ".kemorignore"}));
  EXPECT_EQ(NewProjectIgnore(root_), ig);  // one per path text
  EXPECT_NE(NewProjectIgnore(root_ + "/"), ig);

  std::filesystem::remove(dir_.Path() / ".gitignore");
  dir_.Write(".kemorignore", "*.md\n");
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ::utimensat(AT_FDCWD, (root_ + "/.kemorignore").c_str(), times, 0);
  ig->detectAndReload();
  EXPECT_FALSE(ig->IsIgnored(root_ + "/keep.log", nullptr, rule.get()));
  EXPECT_TRUE(ig->IsIgnored(root_ + "/a.md", nullptr, rule.get()));
  EXPECT_EQ(ig->LoadedIgnoreFiles(), (std::vector<std::string>{".aiignore", ".kemorignore"}));

  // a folder that may not be a workspace gets a set of its own that reads no file
  auto home = NewProjectIgnore("/");
  EXPECT_NE(home, NewProjectIgnore("/"));
  EXPECT_TRUE(home->LoadedIgnoreFiles().empty());
}

}  // namespace
}  // namespace kemor::indexing
