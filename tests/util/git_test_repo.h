#pragma once
// A real git repository in a temporary folder.

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "util/run_command.h"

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
    auto o = cmd::Run(args, dir_.path());
    EXPECT_EQ(o.ExitCode, 0) << args[1] << ": " << o.Stderr;
    return o.Stdout;
  }
  std::string Commit(const std::string& msg) {
    Git({"add", "-A"});
    Git({"commit", "-q", "--allow-empty", "-m", msg});
    std::string h = Git({"rev-parse", "HEAD"});
    return h.substr(0, 40);
  }
  std::string Write(const std::string& rel, const std::string& content) const { return dir_.Write(rel, content); }
  const std::string& path() const { return dir_.path(); }
  std::string Sub(const std::string& rel) const { return dir_.Sub(rel); }

 private:
  TempTree dir_;
};

}  // namespace kemor::util::testing
