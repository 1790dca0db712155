// libgit2 reads a repository made by the git command.
#include <git2.h>
#include <gtest/gtest.h>

#include <string>

#include "smoke/smoke_support.h"

namespace kemor::smoke {
namespace {

// git with no user or system configuration, so the machine's settings cannot change the outcome.
CommandResult Git(const std::filesystem::path& dir, const std::string& args) {
  return RunCommand("GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -C " + ShellQuote(dir.string()) +
                    " -c user.name=Smoke -c user.email=smoke@example.com -c commit.gpgsign=false"
                    " -c init.defaultBranch=main " +
                    args);
}

std::string LastError() {
  const git_error* e = git_error_last();
  return e != nullptr ? e->message : "no error";
}

TEST(Libgit2, ReadsCommitMadeByGit) {
  TempDir dir;
  const auto repo_dir = dir.Path() / "repo";
  std::filesystem::create_directories(repo_dir / "src");
  ASSERT_EQ(Git(repo_dir, "init -q").exit_code, 0);
  WriteFile(repo_dir / "src" / "hello.txt", "hello from git\n");
  ASSERT_EQ(Git(repo_dir, "add src/hello.txt").exit_code, 0);
  CommandResult commit = Git(repo_dir, "commit -q -m 'Add greeting' -m 'Second paragraph.'");
  ASSERT_EQ(commit.exit_code, 0) << commit.output;
  CommandResult head = Git(repo_dir, "rev-parse HEAD");
  ASSERT_EQ(head.exit_code, 0);

  ASSERT_GE(git_libgit2_init(), 1);
  git_repository* repo = nullptr;
  ASSERT_EQ(git_repository_open(&repo, repo_dir.c_str()), 0) << LastError();

  git_object* obj = nullptr;
  ASSERT_EQ(git_revparse_single(&obj, repo, "HEAD^{commit}"), 0) << LastError();
  auto* commit_obj = reinterpret_cast<git_commit*>(obj);
  EXPECT_EQ(std::string(git_oid_tostr_s(git_commit_id(commit_obj))) + "\n", head.output);
  EXPECT_STREQ(git_commit_summary(commit_obj), "Add greeting");
  EXPECT_STREQ(git_commit_message(commit_obj), "Add greeting\n\nSecond paragraph.\n");
  EXPECT_STREQ(git_commit_author(commit_obj)->email, "smoke@example.com");

  git_tree* tree = nullptr;
  ASSERT_EQ(git_commit_tree(&tree, commit_obj), 0);
  git_tree_entry* entry = nullptr;
  ASSERT_EQ(git_tree_entry_bypath(&entry, tree, "src/hello.txt"), 0) << LastError();
  EXPECT_EQ(git_tree_entry_type(entry), GIT_OBJECT_BLOB);
  git_blob* blob = nullptr;
  ASSERT_EQ(git_blob_lookup(&blob, repo, git_tree_entry_id(entry)), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(git_blob_rawcontent(blob)), git_blob_rawsize(blob)),
            "hello from git\n");
  git_tree_entry* absent = nullptr;
  EXPECT_EQ(git_tree_entry_bypath(&absent, tree, "src/missing.txt"), GIT_ENOTFOUND);

  // A change in the working tree shows up in the status.
  WriteFile(repo_dir / "src" / "hello.txt", "changed\n");
  unsigned int status = 0;
  ASSERT_EQ(git_status_file(&status, repo, "src/hello.txt"), 0) << LastError();
  EXPECT_TRUE(status & GIT_STATUS_WT_MODIFIED);

  git_blob_free(blob);
  git_tree_entry_free(entry);
  git_tree_free(tree);
  git_object_free(obj);
  git_repository_free(repo);

  git_repository* none = nullptr;
  EXPECT_EQ(git_repository_open_ext(&none, dir.Path().c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr),
            GIT_ENOTFOUND);
  git_libgit2_shutdown();
}

}  // namespace
}  // namespace kemor::smoke
