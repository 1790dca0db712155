#include "util/git/git.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "../git_test_repo.h"

namespace kemor::util::git {
namespace {
using testing::GitRepo;

TEST(GitRemotes, UrlsInOrderWithoutUserInfo) {
  GitRepo r;
  r.Git({"remote", "add", "origin", "https://alice:s3cret@github.com/acme/app.git"});
  r.Git({"config", "--add", "remote.origin.url", "git@github.com:acme/app.git"});
  r.Git({"remote", "add", "upstream", "ssh://bob@host.example:2222/team/app.git"});
  auto m = GetRemoteURLs(r.path());
  ASSERT_TRUE(m) << m.error().String();
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at("origin"), (std::vector<std::string>{"https://github.com/acme/app.git", "git@github.com:acme/app.git"}));
  EXPECT_EQ(m->at("upstream"), std::vector<std::string>{"ssh://host.example:2222/team/app.git"});

  GitRepo bare;
  EXPECT_TRUE(GetRemoteURLs(bare.path())->empty());
  std::filesystem::create_directories(r.Sub("sub"));
  auto err = GetRemoteURLs(r.Sub("sub"));
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().String().starts_with("failed to open repository: ")) << err.error().String();
}

TEST(GitBranch, NewDetachedAndNamed) {
  GitRepo r;
  EXPECT_EQ(GetWorkspaceBranch(r.path()).value(), "");
  r.Write("a", "a");
  std::string c = r.Commit("one");
  r.Git({"checkout", "-q", "-b", "feature/x"});
  EXPECT_EQ(GetWorkspaceBranch(r.path()).value(), "feature/x");
  r.Git({"checkout", "-q", "--detach", c});
  EXPECT_EQ(GetWorkspaceBranch(r.path()).value(), "HEAD");
  EXPECT_EQ(GetUserEmail(r.path()).value(), "dev@example.com");
  kemor::testing::TempDir notRepo;
  EXPECT_FALSE(GetWorkspaceBranch(notRepo.Path().string()).has_value());
}

TEST(GitUrls, RepoPathHostAndPublicPlatforms) {
  struct P {
    std::string url, path;
  };
  for (const auto& c : std::vector<P>{{"git@github.com:owner/repo.git", "owner/repo"},
                                      {"https://git.example.com:8443/group/sub/repo.git", "group/sub/repo"},
                                      {"ssh://git@host.example:2222/team/app.git", "team/app"},
                                      {"https://host.example/group/repo/", "group/repo/"},
                                      {"owner/repo.git", "owner/repo"},
                                      {"", ""}}) {
    EXPECT_EQ(ParseRepoPath(c.url), c.path) << c.url;
  }
  struct H {
    std::string url;
    bool pub;
  };
  for (const auto& c : std::vector<H>{{"git@github.com:owner/repo.git", true},
                                      {"https://GitHub.com:443/owner/repo", true},
                                      {"https://user:tok@gitlab.com/g/r.git", true},
                                      {"https://codeberg.org/a/b", true},
                                      {"https://api.github.com/x", false},
                                      {"https://git.corp.example/a/b", false},
                                      {"github.com:owner/repo", false},
                                      {"", false}}) {
    EXPECT_EQ(IsPublicGitPlatform(c.url), c.pub) << c.url;
  }
  EXPECT_EQ(parseGitURL("").error().String(), "empty git URL");
  EXPECT_EQ(parseGitURL("https://u:p@h.example:80/x").value(), "h.example");
  auto bad = parseGitURL("https://user:token@/");
  EXPECT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().String().find("token"), std::string::npos);
  EXPECT_EQ(StripURLUserInfo("https://a:b@h/x@y"), "https://h/x@y");
  EXPECT_EQ(StripURLUserInfo("git@h:x"), "git@h:x");
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"https://user:tok@h/x.git", "https://h/x.git"},
           {"https://h/x.git?private_token=abc", "https://h/x.git"},
           {"https://u@h/x.git#frag", "https://h/x.git"},
           {"git@h:org/x.git", "git@h:org/x.git"}}) {
    EXPECT_EQ(RedactRemoteURL(in), want) << in;
  }
}

}  // namespace
}  // namespace kemor::util::git
