#include "util/folders.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_util.h"
#include "test_helpers.h"
#include "util/process_values.h"

namespace kemor::util {
namespace {

using testing::ScopedEnv;
using kemor::testing::TempDir;

// Clears every input of the folder rules and restores them afterwards.
class FoldersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    process::WorkDir.clear();
    process::BuildFormType.clear();
  }
  ScopedEnv home_{"KEMOR_HOME", std::nullopt};
  ScopedEnv process_{"KEMOR_PROCESS_HOME", std::nullopt};
  ScopedEnv user_{"HOME", "/home/ann"};
  ScopedEnv xdg_{"XDG_CACHE_HOME", std::nullopt};
  ScopedEnv ws_{"TAVISH_WEBSOCKET_PORT", std::nullopt};
  ScopedEnv http_{"TAVISH_HTTP_PORT", std::nullopt};
};

TEST_F(FoldersTest, HomeFollowsKemorHomeThenWorkDir) {
  process::WorkDir = "/work/dir";
  {
    ScopedEnv h("KEMOR_HOME", "/explicit");
    EXPECT_EQ(GetZarnHomePath(), "/explicit");
    // The cache follows WorkDir whatever KEMOR_HOME says.
    EXPECT_EQ(GetZarnCachePath(), "/work/dir/cache");
  }
  {
    ScopedEnv h("KEMOR_HOME", "");
    EXPECT_EQ(GetZarnHomePath(), "/work/dir");
  }
  // The process folder ignores KEMOR_HOME and WorkDir.
  EXPECT_EQ(GetZarnProcessPath(), "/home/ann/.kemor");
  ScopedEnv p("KEMOR_PROCESS_HOME", "/proc/home");
  EXPECT_EQ(GetZarnProcessPath(), "/proc/home");
}

TEST_F(FoldersTest, DefaultsInBothBuildForms) {
  struct Case {
    std::string form, home, cache;
  };
  for (const Case& c : {Case{"", "/home/ann/.kemor", "/home/ann/.cache/.kemor"},
                        Case{"plugin", "/home/ann/.kemor/shared_client", "/home/ann/.cache/.kemor/shared_cache"}}) {
    process::BuildFormType = c.form;
    EXPECT_EQ(GetZarnHomePath(), c.home) << c.form;
    EXPECT_EQ(GetZarnHomePathByDefault(), c.home) << c.form;
    EXPECT_EQ(GetSystemCachePathByDefault(), c.cache) << c.form;
    // Running with the default home keeps the cache in the system's cache area.
    EXPECT_EQ(GetZarnCachePath(), c.cache) << c.form;
    EXPECT_EQ(GetCLIHomePath(), c.home + "/cli") << c.form;
  }
}

TEST_F(FoldersTest, CacheFolderRules) {
  {
    ScopedEnv h("KEMOR_HOME", "/data/f");
    EXPECT_EQ(GetZarnCachePath(), "/data/f/cache");
  }
  {
    ScopedEnv h("KEMOR_HOME", "/home/ann/.kemor");
    EXPECT_EQ(GetZarnCachePath(), "/home/ann/.cache/.kemor");
  }
  {
    ScopedEnv x("XDG_CACHE_HOME", "/var/cache/ann");
    EXPECT_EQ(GetSystemCachePathByDefault(), "/var/cache/ann/.kemor");
  }
  {
    // Without a user home the system cache base is TMPDIR, else /tmp.
    ScopedEnv u("HOME", std::nullopt);
    ScopedEnv t("TMPDIR", "/scratch");
    EXPECT_EQ(GetSystemCachePathByDefault(), "/scratch/.kemor");
    EXPECT_EQ(GetZarnHomePathByDefault(), "/scratch/.kemor/.kemor");
    ScopedEnv h("KEMOR_HOME", "/data/f");
    EXPECT_EQ(GetZarnCachePath(), "/scratch/.kemor");
  }
  {
    ScopedEnv u("HOME", std::nullopt);
    ScopedEnv t("TMPDIR", std::nullopt);
    EXPECT_EQ(GetSystemCachePathByDefault(), "/tmp/.kemor");
  }
}

TEST(FoldersExecutable, HomeFromResolvedPath) {
  struct Case {
    std::string path, home;
  };
  for (const Case& c : {Case{"/usr/local/x/bin/engine", "/usr/local/x"}, Case{"/opt/tool/bin/1.2/engine", "/opt/tool"},
                        Case{"/a/bin/b/bin/engine", "/a/bin/b"}, Case{"/bin/engine", ""},
                        Case{"/usr/local/engine", ""}, Case{"/a/binx/engine", ""}}) {
    EXPECT_EQ(detail::HomeFromResolvedPath(c.path), c.home) << c.path;
  }
}

TEST(FoldersExecutable, ResolvesLinksBeforeCutting) {
  TempDir dir;
  std::string real = dir.Write("real/bin/engine", "x");
  std::filesystem::create_directories(dir.Path() / "link" / "bin");
  std::filesystem::create_symlink(real, dir.Path() / "link" / "bin" / "engine");
  std::string root = std::filesystem::canonical(dir.Path()).string();
  EXPECT_EQ(detail::HomeFromExecutablePath((dir.Path() / "link/bin/engine").string()), root + "/real");
  EXPECT_EQ(detail::HomeFromExecutablePath((dir.Path() / "missing/bin/engine").string()), "");
  EXPECT_EQ(detail::HomeFromExecutablePath(""), "");
}

TEST_F(FoldersTest, PortRanges) {
  struct Case {
    std::optional<std::string> value;
    int first, last;
  };
  for (const Case& c : {Case{std::nullopt, 56510, 57509}, Case{"60000", 60000, 60999}, Case{"60000-60010", 60000, 60010},
                        Case{"60010-60000", 60010, 61009}, Case{"abc", 56510, 57509}, Case{"-5", 56510, 57509},
                        Case{"60000-", 60000, 60999}, Case{"+60000", 60000, 60999}, Case{"", 56510, 57509}}) {
    ScopedEnv e("TAVISH_WEBSOCKET_PORT", c.value);
    auto [first, last] = GetWebsocketPortRange();
    EXPECT_EQ(first, c.first) << c.value.value_or("<unset>");
    EXPECT_EQ(last, c.last) << c.value.value_or("<unset>");
  }
  process::BuildFormType = "plugin";
  EXPECT_EQ(GetWebsocketPortRange(), std::make_pair(57010, 58009));
  EXPECT_EQ(GetHttpPortRange(), std::make_pair(57510, 58509));
  ScopedEnv e("TAVISH_HTTP_PORT", "9000-9001");
  EXPECT_EQ(GetHttpPortRange(), std::make_pair(9000, 9001));
}

// Holds a listening socket on a port chosen by the system.
struct BusyPort {
  BusyPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd, 1);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~BusyPort() { ::close(fd); }
  int fd;
  int port;
};

TEST(FreePort, ProbesAndRetries) {
  auto [sys, ok] = tryPort(0);
  ASSERT_TRUE(ok);
  EXPECT_GT(sys, 0);

  BusyPort busy;
  EXPECT_EQ(tryPort(busy.port), std::make_pair(0, false));
  // A busy preferred port with no retries gives 0.
  EXPECT_EQ(GetFreePort(busy.port, busy.port, busy.port, 0), 0);
  // A busy range gives 0 after every try failed.
  EXPECT_EQ(GetFreePort(0, busy.port, busy.port, 3), 0);

  auto [free, ok2] = tryPort(0);
  ASSERT_TRUE(ok2);
  // A free preferred port is returned without trying the (busy) range.
  EXPECT_EQ(GetFreePort(free, busy.port, busy.port, 5), free);
  // preferredPort 0 goes straight to the range.
  EXPECT_EQ(GetFreePort(0, free, free, 1), free);
  // An inverted range fails softly.
  EXPECT_EQ(GetFreePort(0, 10, 5, 3), 0);
}

}  // namespace
}  // namespace kemor::util
