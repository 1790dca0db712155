#pragma once
// A real git repository in a temporary folder.

#include <gtest/gtest.h>

#include "support/test_util.h"
#include "base/process.h"

namespace kemor::util::testing {

class GitRepo {
 public:
  GitRepo() {
    Git({"init", "-q", "-b", "main"});
    Git({"config", "user.email", "dev@example.com"});
    Git({"config", "user.name", "Dev"});
    Git({"config", "commit.gpgsign", "false"});
  }
  std::string Git(std::vector<std::string> args) const {
    args.insert(args.begin(), "git");
    base::ProcessOptions opts;
    opts.argv = args;
    opts.dir = dir_.Path().string();
    auto o = base::RunProcess(base::Background(), opts);
    EXPECT_TRUE(o.has_value()) << args[1];
    if (!o) return "";
    EXPECT_EQ(o->exit_code, 0) << args[1] << ": " << o->err;
    return o->out;
  }
  std::string Commit(const std::string& msg) {
    Git({"add", "-A"});
    Git({"commit", "-q", "--allow-empty", "-m", msg});
    std::string h = Git({"rev-parse", "HEAD"});
    return h.substr(0, 40);
  }
  std::string Write(const std::string& rel, const std::string& content) const { return dir_.Write(rel, content); }
  std::string path() const { return dir_.Path().string(); }
  std::string Sub(const std::string& rel) const { return dir_.File(rel); }

 private:
  kemor::testing::TempDir dir_;
};

}  // namespace kemor::util::testing
