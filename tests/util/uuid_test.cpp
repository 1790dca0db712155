#include "util/uuid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kemor::util {
namespace {

TEST(NewUUID, IsAVersionFourUuidAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string u = NewUUID();
    ASSERT_EQ(u.size(), 36u) << u;
    for (size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(u[k], '-') << u;
      } else {
        EXPECT_TRUE((u[k] >= '0' && u[k] <= '9') || (u[k] >= 'a' && u[k] <= 'f')) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;  // version
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;  // variant
    EXPECT_TRUE(seen.insert(u).second) << u;
  }
}

// Identifiers come from per-thread blocks of random bytes: threads and a forked child never repeat one.
TEST(NewUUID, ThreadsAndAForkedChildDrawTheirOwn) {
  std::vector<std::vector<std::string>> perThread(8);
  std::vector<std::thread> threads;
  for (auto& out : perThread) {
    threads.emplace_back([&out] {
      for (int i = 0; i < 500; ++i) out.push_back(NewUUID());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> seen;
  for (const auto& out : perThread) {
    for (const auto& u : out) EXPECT_TRUE(seen.insert(u).second) << u;
  }

  (void)NewUUID();  // this thread now has buffered bytes that a child would inherit
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string child = NewUUID();
    ssize_t w = ::write(fds[1], child.data(), child.size());
    ::_exit(w == static_cast<ssize_t>(child.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string parent = NewUUID();
  char buf[36];
  ASSERT_EQ(::read(fds[0], buf, sizeof buf), 36);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(std::string(buf, sizeof buf), parent);
}

}  // namespace
}  // namespace kemor::util
