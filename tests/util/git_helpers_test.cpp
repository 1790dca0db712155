#include "util/git_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "git_test_repo.h"

namespace kemor::util {
namespace {
using testing::GitRepo;
namespace fs = std::filesystem;

const FileChangeInfo* Find(const std::vector<FileChangeInfo>& v, const std::string& path) {
  for (const auto& c : v) {
    if (c.FilePath == path) return &c;
  }
  return nullptr;
}

TEST(GitStatusPorcelain, Lines) {
  auto e = ParseGitStatusPorcelain("R  a.txt -> b.txt\n?? new.txt\n M x y.txt\nA\n");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].IndexStatus, U'R');
  EXPECT_EQ(e[0].WorktreeStatus, U' ');
  EXPECT_EQ(e[0].OriginFilePath, "a.txt");
  EXPECT_EQ(e[0].FilePath, "b.txt");
  EXPECT_EQ(e[1].OriginFilePath, "new.txt");
  EXPECT_EQ(e[1].FilePath, "new.txt");
  EXPECT_EQ(e[2].FilePath, "x y.txt");
}

TEST(GitFilters, BinaryTextAndModes) {
  EXPECT_TRUE(githelp::IsBinaryByName("img/Logo.PNG"));
  EXPECT_FALSE(githelp::IsBinaryByName("data.tar.gz"));
  EXPECT_FALSE(githelp::IsBinaryByName("Makefile"));
  EXPECT_FALSE(githelp::IsTextContent(std::string("ab\0c", 4)));
  EXPECT_TRUE(githelp::IsTextContent(std::string(1024, 'a') + std::string("\0", 1)));
  EXPECT_TRUE(githelp::IsTextContent("tab\tcr\r\nnon-ascii \xe4\xb8\xad \xff"));
  EXPECT_EQ(githelp::NormalizeLineEndings("a\r\nb\rc\n"), "a\nb\nc\n");
  EXPECT_EQ(githelp::EditModeOf("", "x"), "ADD");
  EXPECT_EQ(githelp::EditModeOf("x", ""), "DELETED");
  EXPECT_EQ(githelp::EditModeOf("x", "y"), "MODIFIED");
}

TEST(GitArgs, OptionLikeValuesAreRefused) {
  for (auto bad : {"", "-d", "--output=/tmp/x", "a\nb"}) EXPECT_FALSE(ValidateGitArg("ref", bad).has_value()) << bad;
  EXPECT_TRUE(ValidateGitArg("ref", "refs/heads/main").has_value());
}

TEST(GitCommands, HeadCommitRefsAndConfig) {
  GitRepo r;
  r.Write("a.txt", "a\n");
  std::string c1 = r.Commit("first");
  EXPECT_EQ(GetGitHeadCommitId(r.path()).value(), c1);
  EXPECT_EQ(GetGitTreeId(r.path()).value().size(), 40u);
  auto c2 = GitCommit(r.path(), "-nothing to commit");
  ASSERT_TRUE(c2) << c2.error().String();
  EXPECT_NE(*c2, c1);
  EXPECT_EQ(r.Git({"log", "-1", "--format=%s"}), "-nothing to commit\n");

  EXPECT_TRUE(CheckGitRefExists(r.path(), "refs/heads/main").value());
  EXPECT_FALSE(CheckGitRefExists(r.path(), "refs/heads/none").value());
  EXPECT_FALSE(CheckGitRefExists(r.path(), "--help").value());
  ASSERT_TRUE(UpdateGitRef(r.path(), "refs/kemor/x", c1));
  EXPECT_TRUE(CheckGitRefExists(r.path(), "refs/kemor/x").value());
  ASSERT_TRUE(DeleteGitRef(r.path(), "refs/kemor/x"));
  EXPECT_FALSE(CheckGitRefExists(r.path(), "refs/kemor/x").value());
  EXPECT_FALSE(UpdateGitRef(r.path(), "-d", "refs/heads/main").has_value());
  EXPECT_FALSE(DeleteGitRef(r.path(), "--stdin").has_value());
  EXPECT_TRUE(CheckGitRefExists(r.path(), "refs/heads/main").value());

  r.Git({"config", "kemor.empty", ""});
  EXPECT_TRUE(IsGitConfigSet(r.path(), "user.email"));
  EXPECT_FALSE(IsGitConfigSet(r.path(), "kemor.empty"));
  EXPECT_FALSE(IsGitConfigSet(r.path(), "kemor.unset"));
  EXPECT_FALSE(IsGitConfigSet(r.path(), "--list"));
  EXPECT_TRUE(CheckGitWorktreeSupport(r.path()).has_value());
  EXPECT_TRUE(GitWorktreePrune(r.path()).has_value());
  EXPECT_FALSE(GetGitHeadCommitId(r.Sub("missing")).has_value());

  r.Write("ä¸­.txt", "n\n");
  r.Write("new file.txt", "n\n");
  auto st = GetGitStatusFast(r.path());
  ASSERT_TRUE(st);
  ASSERT_EQ(st->size(), 2u);
  EXPECT_EQ((*st)[0].FilePath, "\"new file.txt\"");  // git quotes it; kept as printed
  EXPECT_EQ((*st)[1].FilePath, "ä¸­.txt");
  EXPECT_EQ((*st)[1].IndexStatus, U'?');
}

TEST(GitCommands, RefCheckWithoutGitProgram) {
  GitRepo r;
  const char* path = std::getenv("PATH");
  std::string old = path ? path : "";
  ::setenv("PATH", "/nonexistent", 1);
  auto res = CheckGitRefExists(r.path(), "HEAD");
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_FALSE(res.has_value());
}

// Builds a repository whose working tree differs from the first commit in every way the readers handle.
std::string Prepare(GitRepo& r) {
  r.Write("mod.txt", "one\n");
  r.Write("crlf.txt", "a\nb\n");
  r.Write("gone.txt", "bye\n");
  r.Write("empty.txt", "");
  r.Write("trunc.txt", "text\n");
  r.Write("old_name.txt", "same content\n");
  r.Write("Logo.PNG", "png");
  std::string base = r.Commit("base");
  r.Write("mod.txt", "two\n");
  r.Write("crlf.txt", "a\r\nb\r\n");
  fs::remove(r.Sub("gone.txt"));
  r.Write("empty.txt", "now text\n");
  r.Write("trunc.txt", "");
  r.Write("added.txt", "new\n");
  r.Write("nul.txt", std::string("x\0y", 3));
  r.Write("Logo.PNG", "png2");
  r.Write("skip/ignored.txt", "ignored\n");
  fs::rename(r.Sub("old_name.txt"), r.Sub("new_name.txt"));
  return base;
}

void CheckCommon(const std::vector<FileChangeInfo>& v) {
  ASSERT_NE(Find(v, "./mod.txt"), nullptr);
  EXPECT_EQ(Find(v, "./mod.txt")->EditMode, "MODIFIED");
  EXPECT_EQ(Find(v, "./mod.txt")->OriginalContent, "one\n");
  EXPECT_EQ(Find(v, "./mod.txt")->ModifiedContent, "two\n");
  EXPECT_EQ(Find(v, "./crlf.txt"), nullptr);
  ASSERT_NE(Find(v, "./gone.txt"), nullptr);
  EXPECT_EQ(Find(v, "./gone.txt")->EditMode, "DELETED");
  ASSERT_NE(Find(v, "./added.txt"), nullptr);
  EXPECT_EQ(Find(v, "./added.txt")->EditMode, "ADD");
  EXPECT_EQ(Find(v, "./nul.txt"), nullptr);
  EXPECT_EQ(Find(v, "./Logo.PNG"), nullptr);
  EXPECT_EQ(Find(v, "./skip/ignored.txt"), nullptr);
  ASSERT_NE(Find(v, "./new_name.txt"), nullptr);
  EXPECT_EQ(Find(v, "./new_name.txt")->EditMode, "ADD");
  ASSERT_NE(Find(v, "./old_name.txt"), nullptr);
  EXPECT_EQ(Find(v, "./old_name.txt")->EditMode, "DELETED");
}

TEST(GitChangeReaders, LibraryReaders) {
  GitRepo r;
  std::string base = Prepare(r);
  auto v = GetProjectFileChanges(r.path(), {"skip/"});
  ASSERT_TRUE(v) << v.error().String();
  CheckCommon(*v);
  EXPECT_EQ(Find(*v, "./empty.txt")->EditMode, "ADD");
  EXPECT_EQ(Find(*v, "./trunc.txt")->EditMode, "DELETED");

  r.Write("later.txt", "committed later\n");
  r.Git({"add", "later.txt"});
  r.Git({"commit", "-q", "-m", "later"});
  auto d = GetProjectFileChangesDiffFromCommit(r.path(), base, {"skip/"});
  ASSERT_TRUE(d) << d.error().String();
  CheckCommon(*d);
  ASSERT_NE(Find(*d, "./later.txt"), nullptr);
  EXPECT_EQ(Find(*d, "./later.txt")->EditMode, "ADD");
  EXPECT_FALSE(GetProjectFileChangesDiffFromCommit(r.path(), base.substr(0, 8), {}).has_value());

  fs::create_directories(r.Sub("sub"));
  EXPECT_FALSE(GetProjectFileChanges(r.Sub("sub"), {}).has_value());
}

TEST(GitChangeReaders, RawReaderLeavesUserIndexAlone) {
  GitRepo r;
  std::string base = Prepare(r);
  std::string statusBefore = r.Git({"status", "--porcelain"});
  auto v = GetProjectFileChangesDiffFromCommitRawGit(r.path(), base.substr(0, 10), {"skip/"});
  ASSERT_TRUE(v) << v.error().String();
  EXPECT_EQ(r.Git({"status", "--porcelain"}), statusBefore);  // nothing was staged in the user's index
  EXPECT_TRUE(r.Git({"diff", "--cached", "--name-only"}).empty());
  CheckCommon(*v);
  EXPECT_FALSE(GetProjectFileChangesDiffFromCommitRawGit(r.path(), "--output=/tmp/pwned", {}).has_value());
  EXPECT_FALSE(fs::exists("/tmp/pwned"));
}

TEST(GitChangeReaders, TrackedLinkIsReadAsLinkText) {
  GitRepo r;
  kemor::testing::TempDir outside;
  outside.Write("secret.txt", "top secret\n");
  r.Write("keep.txt", "k\n");
  fs::create_symlink("keep.txt", r.Sub("link"));
  std::string base = r.Commit("with link");
  fs::remove(r.Sub("link"));
  fs::create_symlink(outside.File("secret.txt"), r.Sub("link"));
  for (int reader = 0; reader < 3; ++reader) {
    auto v = reader == 0   ? GetProjectFileChanges(r.path(), {})
             : reader == 1 ? GetProjectFileChangesDiffFromCommit(r.path(), base, {})
                           : GetProjectFileChangesDiffFromCommitRawGit(r.path(), base, {});
    ASSERT_TRUE(v) << reader << ": " << v.error().String();
    const auto* c = Find(*v, "./link");
    ASSERT_NE(c, nullptr) << reader;
    EXPECT_EQ(c->OriginalContent, "keep.txt") << reader;
    EXPECT_EQ(c->ModifiedContent, outside.File("secret.txt")) << reader;
  }
}

}  // namespace
}  // namespace kemor::util
